// A profile's mail account: server addresses, the settings in profile.json,
// the password source and sending through a real SMTP server.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/errors.hpp"
#include "host/profile.hpp"
#include "host/transport/account.hpp"
#include "host/transport/account_transport.hpp"
#include "host/transport/mail_message.hpp"
#include "host/transport/post_office.hpp"
#include "host/transport/smtp.hpp"
#include "host/transport/transport.hpp"
#include "platform/textfile.hpp"
#include "support/mail_servers.hpp"
#include "support/scratch.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- server addresses --------------------------------------------------------------

struct GoodUrl {
  const char* url;
  ServerKind kind;
  const char* scheme;
  const char* host;
  int port;
  bool implicitTls;
  bool loopback;
  const char* shown;
};

TEST(MailServerTest, ParsesGoodAddresses) {
  const GoodUrl cases[] = {
      {"smtps://mail.example.org", ServerKind::kSmtp, "smtps", "mail.example.org", 465, true, false,
       "smtps://mail.example.org:465"},
      {"smtp://mail.example.org", ServerKind::kSmtp, "smtp", "mail.example.org", 587, false, false,
       "smtp://mail.example.org:587"},
      {"imaps://mail.example.org", ServerKind::kImap, "imaps", "mail.example.org", 993, true, false,
       "imaps://mail.example.org:993"},
      {"imap://mail.example.org", ServerKind::kImap, "imap", "mail.example.org", 143, false, false,
       "imap://mail.example.org:143"},
      {"SMTP://Mail.Example.org:2525/", ServerKind::kSmtp, "smtp", "Mail.Example.org", 2525, false, false,
       "smtp://Mail.Example.org:2525"},
      {"smtp://127.0.0.1:2525", ServerKind::kSmtp, "smtp", "127.0.0.1", 2525, false, true, "smtp://127.0.0.1:2525"},
      {"imap://127.8.9.10", ServerKind::kImap, "imap", "127.8.9.10", 143, false, true, "imap://127.8.9.10:143"},
      {"imap://localhost:1143", ServerKind::kImap, "imap", "localhost", 1143, false, true, "imap://localhost:1143"},
      {"smtp://LOCALHOST", ServerKind::kSmtp, "smtp", "LOCALHOST", 587, false, true, "smtp://LOCALHOST:587"},
      {"smtps://[::1]:10465", ServerKind::kSmtp, "smtps", "::1", 10465, true, true, "smtps://[::1]:10465"},
      {"imaps://[2001:db8::5]", ServerKind::kImap, "imaps", "2001:db8::5", 993, true, false,
       "imaps://[2001:db8::5]:993"},
      {"smtp://128.0.0.1", ServerKind::kSmtp, "smtp", "128.0.0.1", 587, false, false, "smtp://128.0.0.1:587"},
      {"smtp://localhost.example.org", ServerKind::kSmtp, "smtp", "localhost.example.org", 587, false, false,
       "smtp://localhost.example.org:587"},
      {"smtp://h:65535", ServerKind::kSmtp, "smtp", "h", 65535, false, false, "smtp://h:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    MailServer s = ParseMailServer(c.url, c.kind);
    EXPECT_EQ(s.scheme, c.scheme);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.implicitTls, c.implicitTls);
    EXPECT_EQ(s.loopback, c.loopback);
    EXPECT_EQ(s.Url(), c.shown);
    // What Url() gives parses back to the same server.
    EXPECT_EQ(ParseMailServer(s.Url(), c.kind), s);
  }
}

struct BadUrl {
  const char* url;
  ServerKind kind;
  const char* because;
};

TEST(MailServerTest, RefusesBadAddressesWithOneLine) {
  const BadUrl cases[] = {
      {"", ServerKind::kSmtp, "empty"},
      {"mail.example.org", ServerKind::kSmtp, "no scheme"},
      {"imaps://mail.example.org", ServerKind::kSmtp, "unknown scheme"},
      {"smtp://mail.example.org", ServerKind::kImap, "unknown scheme"},
      {"http://mail.example.org", ServerKind::kSmtp, "unknown scheme"},
      {"smtp://", ServerKind::kSmtp, "names no host"},
      {"smtp://:25", ServerKind::kSmtp, "names no host"},
      {"smtp://mail.example.org:0", ServerKind::kSmtp, "out of range"},
      {"smtp://mail.example.org:65536", ServerKind::kSmtp, "out of range"},
      {"smtp://mail.example.org:", ServerKind::kSmtp, "not a port"},
      {"smtp://mail.example.org:25x", ServerKind::kSmtp, "not a port"},
      {"smtp://mail.example.org:-1", ServerKind::kSmtp, "not a port"},
      {"smtp://mail.example.org/inbox", ServerKind::kSmtp, "path"},
      {"imap://mail.example.org/INBOX;UID=1", ServerKind::kImap, "path"},
      {"smtp://mail.example.org?x=1", ServerKind::kSmtp, "path"},
      {"smtp://::1", ServerKind::kSmtp, "brackets"},
      {"smtp://[::1", ServerKind::kSmtp, "closing"},
      {"smtp://[mail.example.org]", ServerKind::kSmtp, "not an IPv6"},
      {"smtp://[::1]x", ServerKind::kSmtp, "after the host"},
      {"smtp://mail example.org", ServerKind::kSmtp, "space"},
      {"smtp://mail.example.org\n:25", ServerKind::kSmtp, "control"},
      {"smtp://mail/ex", ServerKind::kSmtp, "path"},
      {"smtp://ma!l.example.org", ServerKind::kSmtp, "not a host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseMailServer(c.url, c.kind);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_THAT(what, HasSubstr(c.because));
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(MailServerTest, CredentialsInTheAddressAreRefusedWithoutShowingThem) {
  try {
    ParseMailServer("smtps://bob:Sup3rSecret@mail.example.org", ServerKind::kSmtp);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("user name or password"));
    EXPECT_THAT(e.what(), Not(HasSubstr("Sup3rSecret")));
  }
}

TEST(AccountSettingsTest, CheckRefusesWhatCannotWork) {
  const platform::ScratchDir scratch("account-check");
  const fs::path& dir = scratch.Path();
  platform::WriteTextFile(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  struct Case {
    AccountSettings settings;
    const char* because;  // nullptr: accepted
  } cases[] = {
      {{}, nullptr},
      {{"smtps://a.example.org", "imaps://a.example.org", "bob", "pass show mail", (dir / "ca.pem").string()}, nullptr},
      {{"imaps://a.example.org", "", "", "", ""}, "unknown scheme"},
      {{"", "smtp://a.example.org", "", "", ""}, "unknown scheme"},
      {{"", "", "", "", (dir / "missing.pem").string()}, "missing.pem"},
      {{"", "", "", "", dir.string()}, "not a file"},
      {{"", "", "bob\r\nRSET", "", ""}, "one line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.because ? c.because : "ok");
    if (!c.because) {
      EXPECT_NO_THROW(CheckAccountSettings(c.settings));
      continue;
    }
    try {
      CheckAccountSettings(c.settings);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.because));
    }
  }
}

// ---- the password ------------------------------------------------------------------

TEST(PasswordSourceTest, CommandOutputAndFailures) {
  struct Case {
    const char* command;
    const char* password;  // nullptr: fails
    const char* because;
  } cases[] = {
      {"printf 'pw one\\n'", "pw one", nullptr},
      {"printf 'crlf\\r\\nsecond line\\n'", "crlf", nullptr},
      {"printf 'no newline'", "no newline", nullptr},
      {"printf ' spaces kept \\n'", " spaces kept ", nullptr},
      {"echo hidden; exit 3", nullptr, "failed (exit code 3)"},
      {"true", nullptr, "printed nothing"},
      {"printf '\\nlater'", nullptr, "printed nothing"},
      {"kill -9 $$", nullptr, "signal 9"},
      {"head -c 100000 /dev/zero", nullptr, "more than 64 KiB"},
      {"/no/such/program 2>/dev/null", nullptr, "exit code 127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    PasswordSource source("bob@example.org", c.command, {}, "smtps://h:465");
    if (c.password) {
      EXPECT_EQ(source.Get(), c.password);
      continue;
    }
    try {
      source.Get();
      ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
      const std::string what = e.what();
      EXPECT_THAT(what, HasSubstr("Account bob@example.org: "));
      EXPECT_THAT(what, HasSubstr(c.because));
      EXPECT_THAT(what, Not(HasSubstr("hidden")));
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

TEST(PasswordSourceTest, RunsOncePerObjectAndAgainAfterForget) {
  const platform::ScratchDir scratch("account-once");
  const fs::path& dir = scratch.Path();
  const std::string counter = (dir / "runs").string();
  PasswordSource source("bob@example.org", "echo x >> '" + counter + "'; echo pw", {}, "smtps://h:465");
  EXPECT_EQ(source.Get(), "pw");
  EXPECT_EQ(source.Get(), "pw");
  EXPECT_EQ(platform::ReadTextFile(counter), "x\n");
  source.Forget();
  EXPECT_EQ(source.Get(), "pw");
  EXPECT_EQ(platform::ReadTextFile(counter), "x\nx\n");
}

TEST(PasswordSourceTest, PromptWhenThereIsNoCommand) {
  std::vector<std::string> asked;
  std::vector<std::optional<std::string>> answers{std::nullopt, std::string(), std::string("typed")};
  std::size_t next = 0;
  PasswordSource source(
      "bob@example.org", "",
      [&](const std::string& prompt) {
        asked.push_back(prompt);
        return answers[next++];
      },
      "imaps://127.0.0.1:10993");
  EXPECT_THROW(
      try { source.Get(); } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "Account bob@example.org: no password: nobody to ask");
        throw;
      },
      TransportError);
  EXPECT_THROW(
      try { source.Get(); } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "Account bob@example.org: no password given");
        throw;
      },
      TransportError);
  EXPECT_EQ(source.Get(), "typed");
  EXPECT_EQ(source.Get(), "typed");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], "Password for bob@example.org (imaps://127.0.0.1:10993): ");

  PasswordSource nobody("bob@example.org", "", {}, "imaps://h:993");
  try {
    nobody.Get();
    ADD_FAILURE() << "no error";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(), "Account bob@example.org: no password: nobody to ask");
  }
}

// ---- the settings in profile.json ------------------------------------------------------

TEST(ProfileAccountTest, SettingsRoundTripAndNeverHoldAPassword) {
  const platform::ScratchDir scratch("account-profile");
  const fs::path& dir = scratch.Path();
  platform::WriteTextFile(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  const AccountSettings account{"smtps://mail.example.org", "imaps://[::1]:10993", "bob.b",
                                "pass show mail/bob", (dir / "ca.pem").string()};
  Profile created = Profile::Create(dir / "bob", "Bob Brown", "bob@example.org", dir / "po", account);
  EXPECT_EQ(created.Account(), account);
  EXPECT_EQ(Profile::Open(dir / "bob").Account(), account);

  // Changing it keeps every other setting as it was.
  nlohmann::json before = nlohmann::json::parse(platform::ReadTextFile(dir / "bob" / "profile.json"));
  AccountSettings changed = account;
  changed.imapUrl.clear();
  changed.user.clear();
  created.SetAccount(changed);
  nlohmann::json after = nlohmann::json::parse(platform::ReadTextFile(dir / "bob" / "profile.json"));
  EXPECT_EQ(Profile::Open(dir / "bob").Account(), changed);
  EXPECT_FALSE(after["account"].contains("imap"));
  before.erase("account");
  after.erase("account");
  EXPECT_EQ(before, after);

  // A bad setting changes nothing.
  const std::string text = platform::ReadTextFile(dir / "bob" / "profile.json");
  AccountSettings bad = changed;
  bad.smtpUrl = "imaps://mail.example.org";
  EXPECT_THROW(created.SetAccount(bad), std::invalid_argument);
  EXPECT_EQ(platform::ReadTextFile(dir / "bob" / "profile.json"), text);
  EXPECT_EQ(created.Account(), changed);

  // Empty settings remove the block.
  created.SetAccount({});
  EXPECT_FALSE(nlohmann::json::parse(platform::ReadTextFile(dir / "bob" / "profile.json")).contains("account"));
  EXPECT_EQ(Profile::Open(dir / "bob").Account(), AccountSettings{});

  // Creating with a bad account creates nothing.
  EXPECT_THROW(Profile::Create(dir / "carol", "Carol", "carol@example.org", dir / "po",
                               AccountSettings{"smtp://", "", "", "", ""}),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "carol"));
}

TEST(ProfileAccountTest, OldProfilesOpenAndMalformedBlocksAreOneLineErrors) {
  const platform::ScratchDir scratch("account-old");
  const fs::path& dir = scratch.Path();
  Profile::Create(dir / "p", "P", "p@example.org", dir / "po");
  const std::string old = platform::ReadTextFile(dir / "p" / "profile.json");
  EXPECT_FALSE(nlohmann::json::parse(old).contains("account"));
  Profile opened = Profile::Open(dir / "p");
  EXPECT_EQ(opened.Account(), AccountSettings{});
  EXPECT_NE(dynamic_cast<PostOfficeTransport*>(opened.MakeTransport().get()), nullptr);

  struct Case {
    const char* block;
    const char* because;
  } cases[] = {
      {R"("account": "smtps://x")", "not an object"},
      {R"("account": {"smtp": 5})", "\"smtp\" is not a text"},
      {R"("account": {"imap": "smtps://x"})", "unknown scheme"},
      {R"("account": {"caFile": null})", "\"caFile\" is not a text"},
  };
  nlohmann::json base = nlohmann::json::parse(old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    nlohmann::json j = base;
    j.update(nlohmann::json::parse(std::string("{") + c.block + "}"));
    platform::WriteTextFile(dir / "p" / "profile.json", j.dump());
    try {
      Profile::Open(dir / "p");
      ADD_FAILURE() << "opened";
    } catch (const HostError& e) {
      const std::string what = e.what();
      EXPECT_THAT(what, HasSubstr("is not a profile"));
      EXPECT_THAT(what, HasSubstr(c.because));
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
  // An account with servers makes the account transport.
  nlohmann::json j = base;
  j["account"] = {{"smtp", "smtps://127.0.0.1:1"}};
  platform::WriteTextFile(dir / "p" / "profile.json", j.dump());
  EXPECT_NE(dynamic_cast<AccountTransport*>(Profile::Open(dir / "p").MakeTransport().get()), nullptr);
}

// ---- sending through the real server -------------------------------------------------

MailMessage Letter(const std::string& from, const std::vector<std::string>& to, const std::string& subject) {
  MailMessage m;
  m.from = Address{"", from};
  for (const auto& t : to) m.to.push_back(Address{"", t});
  m.subject = subject;
  m.body = "Hello\r\nsecond line\r\n.\r\nafter a lone dot\r\n";
  return m;
}

// A loopback port nothing listens on.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_ = new MailServers(); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  // Alice's account sending through `url`, the password from a command.
  std::unique_ptr<SmtpSender> Sender(const std::string& url, const std::string& password, std::string caFile = "",
                                     TransferProgress progress = {}) {
    AccountSettings s;
    s.smtpUrl = url;
    s.user = "alice";
    s.caFile = caFile.empty() ? servers_->CaFile().string() : caFile;
    password_ = std::make_shared<PasswordSource>(
        servers_->Address("alice"), "", [password](const std::string&) { return std::optional<std::string>(password); },
        url);
    return std::make_unique<SmtpSender>(ParseMailServer(url, ServerKind::kSmtp), s, servers_->Address("alice"),
                                        password_, std::move(progress));
  }

  // The error of a send that must fail; no message delivered to anyone.
  std::string SendFails(SmtpSender& sender, const std::vector<std::string>& to) {
    try {
      sender.Send(Letter(servers_->Address("alice"), to, "refused"), to);
      ADD_FAILURE() << "sent";
    } catch (const TransportError& e) {
      EXPECT_TRUE(e.Delivered().empty());
      const std::string what = e.what();
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      EXPECT_THAT(what, Not(HasSubstr(servers_->Password("alice"))));
      return what;
    }
    return {};
  }

  static MailServers* servers_;
  platform::ScratchDir scratch_{"smtp"};
  const fs::path dir_ = scratch_.Path();
  std::shared_ptr<PasswordSource> password_;
};

MailServers* SmtpTest::servers_ = nullptr;

TEST_F(SmtpTest, SendsThroughTlsAndStartTls) {
  for (const std::string& url : {servers_->SmtpsUrl(), servers_->SmtpUrl()}) {
    SCOPED_TRACE(url);
    std::uint64_t lastDone = 0, lastTotal = 0;
    int calls = 0;
    auto sender = Sender(url, servers_->Password("alice"), "",
                         [&](const std::string& step, std::uint64_t done, std::uint64_t total) {
                           EXPECT_EQ(step, "Sending");
                           lastDone = done;
                           lastTotal = total;
                           ++calls;
                         });
    const std::size_t bobBefore = servers_->ReadMessages("bob").size();
    const std::size_t carolBefore = servers_->ReadMessages("carol").size();
    const std::string subject = "Over " + url;
    MailMessage m = Letter(servers_->Address("alice"), {servers_->Address("bob")}, subject);
    m.bcc = {Address{"", servers_->Address("carol")}};
    sender->Send(m, EnvelopeRecipients(m));
    const auto bob = servers_->ReadMessages("bob");
    ASSERT_EQ(bob.size(), bobBefore + 1);
    const auto carol = servers_->ReadMessages("carol");
    ASSERT_EQ(carol.size(), carolBefore + 1);
    bool found = false;
    for (const auto& text : bob) {
      if (text.find(subject) == std::string::npos) continue;
      found = true;
      EXPECT_THAT(text, HasSubstr("after a lone dot"));
      EXPECT_THAT(text, Not(HasSubstr("carol@")));  // the bcc list is never in the text
    }
    EXPECT_TRUE(found);
    EXPECT_GT(calls, 0);
    EXPECT_GT(lastTotal, 0u);
    EXPECT_EQ(lastDone, lastTotal);
  }
}

TEST_F(SmtpTest, FailuresAreOneLineReasonsAndDeliverNothing) {
  const int closed = ClosedPort();
  const std::string otherCa = (dir_ / "other.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 2 -keyout '" +
                         (dir_ / "other.key").string() + "' -out '" + otherCa + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    std::string url;
    std::string password;
    std::string caFile;
    std::vector<std::string> to;
    std::string because;
  } cases[] = {
      {servers_->SmtpsUrl(), "wrong-password", "", {"bob@example.org"}, "wrong user name or password"},
      {servers_->SmtpUrl(), "wrong-password", "", {"bob@example.org"}, "wrong user name or password"},
      {servers_->SmtpsUrl(), servers_->Password("alice"), "", {"bob@example.org", "nobody@example.org"},
       "recipient refused: nobody@example.org"},
      {servers_->SmtpUrl(), servers_->Password("alice"), "", {"nobody@example.org", "bob@example.org"},
       "recipient refused: nobody@example.org"},
      {"smtps://127.0.0.1:" + std::to_string(closed), "not-the-password", "", {"bob@example.org"}, "server not reachable"},
      {"smtp://127.0.0.1:" + std::to_string(closed), "not-the-password", "", {"bob@example.org"}, "server not reachable"},
      {"smtps://no-such-host.invalid", "not-the-password", "", {"bob@example.org"}, "unknown host no-such-host.invalid"},
      {servers_->SmtpsUrl(), servers_->Password("alice"), otherCa, {"bob@example.org"}, "certificate not trusted"},
      {servers_->SmtpUrl(), servers_->Password("alice"), otherCa, {"bob@example.org"}, "certificate not trusted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.because);
    const std::size_t bobBefore = servers_->ReadMessages("bob").size();
    auto sender = Sender(c.url, c.password, c.caFile);
    const std::string what = SendFails(*sender, c.to);
    EXPECT_THAT(what, HasSubstr("Account alice@example.org, sending through " +
                                ParseMailServer(c.url, ServerKind::kSmtp).Url() + ": " + c.because));
    EXPECT_THAT(what, Not(HasSubstr(c.password)));
    EXPECT_EQ(servers_->ReadMessages("bob").size(), bobBefore);
  }
}

TEST_F(SmtpTest, RefusedLoginForgetsThePassword) {
  int asked = 0;
  AccountSettings s;
  s.smtpUrl = servers_->SmtpsUrl();
  s.user = "alice";
  s.caFile = servers_->CaFile().string();
  auto password = std::make_shared<PasswordSource>(
      servers_->Address("alice"), "",
      [&](const std::string&) {
        return std::optional<std::string>(++asked == 1 ? "wrong" : servers_->Password("alice"));
      },
      s.smtpUrl);
  SmtpSender sender(ParseMailServer(s.smtpUrl, ServerKind::kSmtp), s, servers_->Address("alice"), password);
  const std::vector<std::string> to{servers_->Address("bob")};
  EXPECT_THROW(sender.Send(Letter(servers_->Address("alice"), to, "first"), to), TransportError);
  EXPECT_NO_THROW(sender.Send(Letter(servers_->Address("alice"), to, "second"), to));
  EXPECT_EQ(asked, 2);
}

TEST_F(SmtpTest, AccountTransportSendsThroughTheServerAndReadsOtherMailboxesFromThePostOffice) {
  AccountSettings s;
  s.smtpUrl = servers_->SmtpsUrl();
  s.user = "alice";
  s.passwordCommand = "echo '" + servers_->Password("alice") + "'";
  s.caFile = servers_->CaFile().string();
  AccountTransport transport(servers_->Address("alice"), s, dir_ / "po", dir_ / "imap-state.db", {}, {});
  const std::size_t bobBefore = servers_->ReadMessages("bob").size();
  const std::vector<std::string> to{servers_->Address("bob")};
  transport.Send(Letter(servers_->Address("alice"), to, "through the account"), to);
  EXPECT_EQ(servers_->ReadMessages("bob").size(), bobBefore + 1);
  // Without an IMAP server the profile's own mail still comes from the post office.
  PostOfficeTransport(dir_ / "po").Send(Letter("x@example.org", {"alice@example.org"}, "local"), {"alice@example.org"});
  auto fetched = transport.Fetch("alice@example.org");
  EXPECT_EQ(fetched->Keys().size(), 1u);
}

TEST_F(SmtpTest, AccountTransportAsksOnePasswordForBothServers) {
  const std::string runs = (dir_ / "runs").string();
  AccountSettings s;
  s.smtpUrl = servers_->SmtpUrl();
  s.imapUrl = servers_->ImapsUrl();
  s.user = "bob";
  s.passwordCommand = "echo run >> '" + runs + "'; echo '" + servers_->Password("bob") + "'";
  s.caFile = servers_->CaFile().string();
  AccountTransport transport(servers_->Address("bob"), s, dir_ / "po", dir_ / "imap-state.db", {}, {});
  const std::vector<std::string> to{servers_->Address("carol")};
  transport.Send(Letter(servers_->Address("bob"), to, "from bob"), to);
  const std::size_t waiting = servers_->ReadMessages("bob").size();
  servers_->DropMessage("bob", "From: dave@example.org\r\nTo: bob@example.org\r\nSubject: in the INBOX\r\n"
                               "Message-ID: <inbox-1@example.org>\r\n\r\nHello\r\n");
  // The profile's own address is the account's INBOX (any case); other
  // addresses are the post office's.
  auto fetched = transport.Fetch("BOB@example.org");
  EXPECT_EQ(fetched->Keys().size(), waiting + 1);
  EXPECT_TRUE(transport.Fetch("carol@example.org")->Keys().empty());
  EXPECT_EQ(platform::ReadTextFile(runs), "run\n");
}

}  // namespace
}  // namespace host
