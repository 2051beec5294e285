// Mail at real sizes through send/receive: the outgoing limit of the post
// office and of an SMTP account (its SIZE, a refusal for size, what is
// learned from it), refusals that leave one mail in the Outbox with its
// reason, the wait for the server's answer after the data, and an IMAP
// message that arrives cut short. The SMTP cases run against the test
// server's variants (support/mail_servers.hpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/transport/mail_limits.hpp"
#include "host/transport/post_office.hpp"
#include "host/transport/smtp.hpp"
#include "host_fixture.hpp"
#include "platform/textfile.hpp"
#include "support/mail_servers.hpp"

namespace host::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<std::string> Subjects(const std::shared_ptr<Folder>& folder) {
  std::vector<std::string> out;
  auto items = folder->Items();
  for (int i = 1; i <= items->Count(); ++i) out.push_back(items->Item(i)->DefaultValue());
  std::sort(out.begin(), out.end());
  return out;
}

class MailSizesTest : public HostTest {
 protected:
  void TearDown() override {
    app_.reset();
    account_.reset();
    HostTest::TearDown();
  }

  // Runs the application on the transport the profile's settings make, as
  // the program does (a new one each time: a new process).
  void UseProfileTransport(const AccountSettings& settings) {
    profile_->SetAccount(settings);
    Restart();
  }
  // A new profile of Alice's, for a server that is another.
  void NewProfile(const std::string& name) {
    app_.reset();
    account_.reset();
    profile_ = std::make_unique<Profile>(
        Profile::Create(dir_ / name, "Alice Adams", "alice@example.org", dir_ / "postoffice"));
  }
  void Restart() {
    app_.reset();
    account_ = profile_->MakeTransport();
    activeTransport_ = account_.get();
    Start();
  }
  AccountSettings Account(const MailServers& servers, bool smtp, bool imap) const {
    AccountSettings s;
    if (smtp) s.smtpUrl = servers.SmtpsUrl();
    if (imap) s.imapUrl = servers.ImapsUrl();
    s.user = "alice";
    s.passwordCommand = "echo '" + servers.Password("alice") + "'";
    s.caFile = servers.CaFile().string();
    return s;
  }

  // Alice's mail to Bob, with an attachment of `bytes` bytes, in the Outbox.
  std::shared_ptr<MailItem> Submit(const std::string& subject, std::size_t bytes = 0) {
    auto mail = app_->CreateMailItem();
    mail->SetSubject(subject);
    mail->SetTo("Bob Brown <bob@example.org>");
    mail->SetBody("Hello");
    if (bytes > 0) {
      const fs::path file = dir_ / (subject + ".bin");
      std::string data(bytes, '\0');
      for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7919) % 251);
      platform::WriteTextFile(file, data);
      mail->Attachments()->Add(file.string());
    }
    PersonScope person(*app_);
    mail->Send();
    return mail;
  }
  void Sync() { ns_->SyncObjects()->Item(1)->Start(); }
  const std::vector<std::string>& Errors() { return ns_->SyncObjects()->Item(1)->LastErrors(); }
  std::vector<std::string> Folder(int which) { return Subjects(ns_->GetDefaultFolder(which)); }

  std::unique_ptr<Transport> account_;
};

// ---- the post office ----

TEST_F(MailSizesTest, ThePostOfficeHoldsMailToTheProfilesSetting) {
  struct Case {
    std::uint64_t setting, limit;
  } cases[] = {
      {0, 10'000'000},
      {1, kMinOutgoingMailBytes},
      {100'000, 100'000},
      {std::uint64_t{1} << 40, kMaxOutgoingMailBytes},
  };
  static_assert(kMaxOutgoingMailBytes < kMaxIncomingMailBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    AccountSettings s;
    s.maxMailBytes = c.setting;
    UseProfileTransport(s);
    EXPECT_EQ(app_->MaxOutgoingMailBytes(), c.limit);
  }

  // 100,000 bytes: a mail of about 270,000 stays in the Outbox with the
  // reason, a small one goes.
  AccountSettings s;
  s.maxMailBytes = 100'000;
  UseProfileTransport(s);
  auto large = Submit("large", 200'000);
  Submit("small");
  Sync();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_THAT(Errors()[0], HasSubstr("\"large\" could not be sent: message too large: "));
  EXPECT_THAT(Errors()[0], HasSubstr(" bytes, the post office takes 100000"));
  EXPECT_EQ(Folder(kFolderOutbox), std::vector<std::string>{"large"});
  EXPECT_EQ(Folder(kFolderSentMail), std::vector<std::string>{"small"});
  EXPECT_TRUE(large->Submitted());
  EXPECT_EQ(large->LastSendError(), Errors()[0].substr(Errors()[0].find("message too large")));
  EXPECT_EQ(large->LastSendErrorKind(), TransportFailure::kTooLarge);
  PostOfficeTransport office(profile_->PostOfficeDir());
  ASSERT_EQ(office.TakeAll("bob@example.org").size(), 1u);  // the small one only

  // The reason stays with the mail in the store; a later send that goes
  // clears it.
  s.maxMailBytes = 1'000'000;
  UseProfileTransport(s);
  auto again = std::dynamic_pointer_cast<MailItem>(ns_->GetDefaultFolder(kFolderOutbox)->Items()->Item(1));
  EXPECT_THAT(again->LastSendError(), HasSubstr("message too large"));
  Sync();
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(again->LastSendError(), "");
  EXPECT_EQ(again->LastSendErrorKind(), std::nullopt);
  EXPECT_EQ(Folder(kFolderSentMail), (std::vector<std::string>{"large", "small"}));
}

// ---- SMTP ----

// A server that takes at most 300,000 bytes, whether it says so in advance
// (SIZE) or only after the data: the mail is refused with the size and stays
// in the Outbox; its bytes are not uploaded again; the limit learned is what
// the application reports, also in the next process; smaller mail goes.
TEST_F(MailSizesTest, AMailTheServerRefusesForItsSizeIsNotUploadedAgain) {
  constexpr std::uint64_t kLimit = 300'000;
  struct Case {
    const char* name;
    SmtpVariant variant;
    int uploadsOfTheRefused;  // a server with SIZE refuses it at MAIL FROM
  } cases[] = {
      {"SIZE advertised", SmtpVariant{.sizeLimit = kLimit}, 0},
      {"552 after the data", SmtpVariant{.quietSizeLimit = kLimit}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewProfile(c.uploadsOfTheRefused == 0 ? "alice-size" : "alice-quiet");
    MailServers servers({}, c.variant);
    UseProfileTransport(Account(servers, true, false));
    EXPECT_EQ(app_->MaxOutgoingMailBytes(), kDefaultOutgoingMailBytes);  // nothing heard of the server yet

    auto large = Submit("large", 400'000);
    Sync();
    ASSERT_EQ(Errors().size(), 1u);
    std::smatch m;
    const std::string error = Errors()[0];
    ASSERT_TRUE(std::regex_search(error, m, std::regex("message too large: ([0-9]+) bytes, the server takes 300000")))
        << error;
    EXPECT_GT(std::stoull(m[1].str()), 400'000u);
    EXPECT_THAT(error, HasSubstr("Account alice@example.org, sending through " + servers.SmtpsUrl()));
    EXPECT_THAT(error, Not(HasSubstr("sender refused")));
    EXPECT_EQ(servers.SmtpUploads(), c.uploadsOfTheRefused);
    EXPECT_EQ(app_->MaxOutgoingMailBytes(), kLimit);
    EXPECT_EQ(Folder(kFolderOutbox), std::vector<std::string>{"large"});
    EXPECT_TRUE(large->Submitted());
    EXPECT_THAT(large->LastSendError(), HasSubstr("message too large"));
    EXPECT_EQ(large->LastSendErrorKind(), TransportFailure::kTooLarge);

    // The next send/receive, and the next process, know the limit: the mail
    // stays where it is and nothing of it goes out.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "again" : "next process");
      if (run == 1) Restart();
      EXPECT_EQ(app_->MaxOutgoingMailBytes(), kLimit);
      Sync();
      ASSERT_EQ(Errors().size(), 1u);
      EXPECT_THAT(Errors()[0], ::testing::ContainsRegex("message too large: [0-9]+ bytes, the server takes 300000"));
      EXPECT_EQ(servers.SmtpUploads(), c.uploadsOfTheRefused);
      EXPECT_EQ(Folder(kFolderOutbox), std::vector<std::string>{"large"});
    }
    EXPECT_TRUE(servers.ReadMessages("bob").empty());

    Submit("small", 100'000);
    Sync();
    ASSERT_EQ(Errors().size(), 1u);  // the large one's
    EXPECT_EQ(servers.SmtpUploads(), c.uploadsOfTheRefused + 1);
    EXPECT_EQ(servers.ReadMessages("bob").size(), 1u);
    EXPECT_EQ(Folder(kFolderSentMail), std::vector<std::string>{"small"});
    app_.reset();  // before the servers go
  }
}

// Of three mails the server refuses the second after its data: the first
// and the third go, the second stays in the Outbox with the server's reason.
TEST_F(MailSizesTest, AMailTheServerRefusesStaysAloneInTheOutboxWithItsReason) {
  MailServers servers({}, SmtpVariant{.refuseMail = 2});
  UseProfileTransport(Account(servers, true, false));
  auto first = Submit("first");
  auto second = Submit("second");
  auto third = Submit("third");
  Sync();
  EXPECT_EQ(servers.SmtpUploads(), 3);
  EXPECT_EQ(Folder(kFolderOutbox), std::vector<std::string>{"second"});
  EXPECT_EQ(Folder(kFolderSentMail), (std::vector<std::string>{"first", "third"}));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_THAT(Errors()[0], HasSubstr("\"second\" could not be sent: "));
  EXPECT_THAT(second->LastSendError(), HasSubstr("message refused (the server said: 554 5.6.0"));
  EXPECT_EQ(second->LastSendErrorKind(), TransportFailure::kRefused);
  EXPECT_TRUE(second->Submitted());
  for (const auto& sent : {first, third}) {
    EXPECT_EQ(sent->LastSendError(), "");
    EXPECT_EQ(sent->LastSendErrorKind(), std::nullopt);
  }
  EXPECT_EQ(servers.ReadMessages("bob").size(), 2u);
  // Not a refusal for size: the limit is what it was.
  EXPECT_EQ(app_->MaxOutgoingMailBytes(), 32u * 1024 * 1024);  // aiosmtpd's SIZE
}

// A server that takes its time to answer after the data is waited for: the
// mail is taken once, not given up on and sent again. The stall limit is
// for an upload that does not move, not for that wait.
TEST(SmtpReplyTest, TheAnswerAfterTheDataIsWaitedFor) {
  MailServers servers({}, SmtpVariant{.replyDelaySeconds = 3});
  AccountSettings s;
  s.smtpUrl = servers.SmtpsUrl();
  s.user = "alice";
  s.caFile = servers.CaFile().string();
  auto password = std::make_shared<PasswordSource>(
      servers.Address("alice"), "",
      [&](const std::string&) { return std::optional<std::string>(servers.Password("alice")); }, s.smtpUrl);
  SmtpTimeouts timeouts;
  timeouts.stalled = std::chrono::seconds(1);
  timeouts.reply = std::chrono::seconds(30);
  SmtpSender sender(ParseMailServer(s.smtpUrl, ServerKind::kSmtp), s, servers.Address("alice"), password, {}, {},
                    timeouts);
  MailMessage m;
  m.from = {"", servers.Address("alice")};
  m.to = {{"", servers.Address("bob")}};
  m.subject = "checked slowly";
  m.body = "Hello";
  EXPECT_NO_THROW(sender.Send(m, EnvelopeRecipients(m)));
  EXPECT_EQ(servers.SmtpUploads(), 1);
  EXPECT_EQ(servers.ReadMessages("bob").size(), 1u);
}

// ---- IMAP ----

// A message the server cuts short (it stops before the size it announced)
// and one whose text ends before its last part: each is refused whole, kept
// in the Inbox only as a notice, reported once; the whole one arrives.
TEST_F(MailSizesTest, AnImapMessageThatArrivesCutShortIsRefusedWhole) {
  MailServers servers;
  const std::string head =
      "From: Bob Brown <bob@example.org>\r\nTo: alice@example.org\r\nDate: Mon, 15 Jun 2026 07:00:00 +0000\r\n";
  servers.DropMessage("alice", head + "Subject: whole\r\nMessage-ID: <whole@example.org>\r\n\r\nAll here\r\n");
  // Dovecot takes a Maildir file's size from its name: this one claims 400
  // bytes more than it has, and the server cuts the download short there.
  const fs::path claims = servers.DropMessage(
      "alice", head + "Subject: cut by the server\r\nMessage-ID: <cut@example.org>\r\n\r\nPart of it\r\n");
  fs::rename(claims, claims.string() + ",S=" + std::to_string(fs::file_size(claims) + 400) +
                         ",W=" + std::to_string(fs::file_size(claims) + 420));
  servers.DropMessage("alice", head +
                                   "Subject: cut in the file\r\nMessage-ID: <ends@example.org>\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                   "Content-Type: text/plain\r\n\r\nHello\r\n--b\r\n"
                                   "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                                   "Content-Disposition: attachment; filename=\"body.pxs\"\r\n\r\nQUJD\r\nREVG\r\n");
  UseProfileTransport(Account(servers, false, true));
  Sync();
  ASSERT_EQ(Errors().size(), 2u) << ::testing::PrintToString(Errors());
  EXPECT_THAT(Errors()[0] + Errors()[1], HasSubstr("(it arrived cut short: "));
  EXPECT_THAT(Errors()[0] + Errors()[1], HasSubstr("(it was cut short: it ends before the closing boundary"));
  const std::string notice = "A message that could not be read";
  EXPECT_EQ(Folder(kFolderInbox), (std::vector<std::string>{notice, notice, "whole"}));
  auto inbox = ns_->GetDefaultFolder(kFolderInbox)->Items();
  for (int i = 1; i <= inbox->Count(); ++i) {
    auto mail = std::dynamic_pointer_cast<MailItem>(inbox->Item(i));
    if (mail->Subject() != "whole") {
      EXPECT_EQ(mail->Attachments()->Count(), 0);  // nothing of its text
    }
  }
  Sync();
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(inbox->Count(), 3);
}

}  // namespace
}  // namespace host::testing
