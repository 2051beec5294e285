// The mail account on the command line: profile create/set/show with the
// account options, and send-receive through the real test servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "platform/textfile.hpp"
#include "support/mail_servers.hpp"

namespace cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Adds a password file and a CA file under the test home to the command-line fixture, for the
// account options to point at.
class AccountCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    secretFile_ = (home_ / "secret").string();
    // The password command in these tests is cat on this file, so whatever is written here is the
    // password it prints.
    platform::WriteTextFile(secretFile_, std::string(kSecret) + "\n");
    caFile_ = (home_ / "ca.pem").string();
    // No test in this class connects using this CA file; it only has to exist, since a missing
    // file is rejected as a bad setting.
    platform::WriteTextFile(caFile_, "-----BEGIN CERTIFICATE-----\n");
  }
  // Reads the stored file directly, so tests can check what is persisted and not only what show
  // reports.
  std::string ProfileJson(const std::string& name) { return platform::ReadTextFile(home_ / name / "profile.json"); }

  // The password is distinctive so that any leak into output or into the profile file is caught by
  // a plain substring search.
  static constexpr const char* kSecret = "Tr0ub4dor-and-3";
  std::string secretFile_, caFile_;
};

TEST_F(AccountCliTest, CreateSetAndShowTheAccount) {
  RunResult created = Run({"profile", "create", "alice", "--name", "Alice Adams", "--address", "alice@example.org",
                           "--smtp", "smtps://mail.example.org", "--imap", "imaps://mail.example.org:10993",
                           "--user", "alice", "--password-command", "cat '" + secretFile_ + "'", "--ca-file",
                           caFile_, "--answer", "OK", "--answer", "Yes", "--answer", "OK"});
  ASSERT_EQ(created.rc, 0) << created.out << created.err;
  EXPECT_THAT(created.out, HasSubstr("Mail goes out through smtps://mail.example.org and comes in from "
                                     "imaps://mail.example.org:10993"));

  // The JSON view gives the stored command and file paths exactly as typed; the password itself is
  // never part of the account.
  json shown = RunJson({"profile", "show", "alice", "--json"});
  EXPECT_EQ(shown["account"], (json{{"smtp", "smtps://mail.example.org"},
                                    {"imap", "imaps://mail.example.org:10993"},
                                    {"user", "alice"},
                                    {"passwordCommand", "cat '" + secretFile_ + "'"},
                                    {"caFile", caFile_}}));
  const std::string text = Ok({"profile", "show", "alice"});
  EXPECT_THAT(text, HasSubstr("SMTP server: smtps://mail.example.org\n"));
  EXPECT_THAT(text, HasSubstr("IMAP server: imaps://mail.example.org:10993\n"));
  EXPECT_THAT(text, HasSubstr("User:        alice\n"));
  EXPECT_THAT(text, HasSubstr("Password:    printed by cat '" + secretFile_ + "'\n"));
  EXPECT_THAT(text, HasSubstr("CA file:     " + caFile_ + "\n"));

  // Changes: one option changes one setting, an empty value removes it.
  struct Step {
    std::vector<std::string> options;
    json account;
  } steps[] = {
      {{"--smtp", "smtp://mail.example.org:2525"},
       {{"smtp", "smtp://mail.example.org:2525"}, {"imap", "imaps://mail.example.org:10993"}, {"user", "alice"},
        {"passwordCommand", "cat '" + secretFile_ + "'"}, {"caFile", caFile_}}},
      {{"--imap", "", "--user", "", "--ca-file", ""},
       {{"smtp", "smtp://mail.example.org:2525"}, {"imap", ""}, {"user", ""},
        {"passwordCommand", "cat '" + secretFile_ + "'"}, {"caFile", ""}}},
      {{"--smtp", "", "--password-command", ""},
       {{"smtp", ""}, {"imap", ""}, {"user", ""}, {"passwordCommand", ""}, {"caFile", ""}}},
  };
  // The expected account in each step is cumulative: settings from earlier steps stay unless
  // cleared, and cleared fields show as empty strings in show --json.
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.options));
    std::vector<std::string> args{"profile", "set", "alice"};
    args.insert(args.end(), step.options.begin(), step.options.end());
    Ok(args);
    EXPECT_EQ(RunJson({"profile", "show", "alice", "--json"})["account"], step.account);
  }
  // Once every field is empty, the account object is gone from profile.json altogether, even
  // though show --json still reports the empty fields.
  EXPECT_FALSE(json::parse(ProfileJson("alice")).contains("account"));
  const std::string plain = Ok({"profile", "show", "alice"});
  // Without an SMTP server, show names the post office as the way out, and it drops the password
  // line when there is no password command.
  EXPECT_THAT(plain, HasSubstr("SMTP server: (the post office)\n"));
  EXPECT_THAT(plain, Not(HasSubstr("Password:")));
  // The rest of the profile is as it was.
  EXPECT_EQ(RunJson({"profile", "show", "alice", "--json"})["address"], "alice@example.org");
}

TEST_F(AccountCliTest, BadSettingsAreCommandLineErrorsThatChangeNothing) {
  CreateAlice();
  Ok({"profile", "set", "alice", "--smtp", "smtps://mail.example.org"});
  // A byte-for-byte snapshot of the file; every failing case below must leave it identical.
  const std::string before = ProfileJson("alice");
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* because;
  } cases[] = {
      {{"profile", "set", "alice", "--smtp", "imaps://mail.example.org"}, 2, "unknown scheme"},
      {{"profile", "set", "alice", "--imap", "imaps://mail.example.org/INBOX"}, 2, "path"},
      {{"profile", "set", "alice", "--imap", "imaps://h", "--smtp", "smtp://h:99999"}, 2, "out of range"},
      {{"profile", "set", "alice", "--smtp", "smtps://bob:pw@h"}, 2, "user name or password"},
      {{"profile", "set", "alice", "--ca-file", (home_ / "nothing.pem").string()}, 2, "nothing.pem"},
      {{"profile", "set", "alice", "--max-mail-size", "ten"}, 2, "not a number of bytes"},
      {{"profile", "set", "alice", "--max-mail-size", "0"}, 2, "not a number of bytes"},
      {{"profile", "set", "alice"}, 1, "nothing to change"},
      {{"profile", "set", "nobody", "--smtp", "smtps://h"}, 1, "no such profile"},
      {{"profile", "create", "carol", "--name", "Carol", "--address", "carol@example.org", "--imap", "smtp://h"},
       2,
       "unknown scheme"},
  };
  // Exit code 2 marks a bad option value and 1 a command that parses but cannot act, such as
  // nothing to change or no such profile. Each error must be exactly one line.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.because));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ProfileJson("alice"), before);
  }
  // The failed create must not leave a half-made profile folder behind.
  EXPECT_FALSE(std::filesystem::exists(home_ / "carol"));
}

// The largest mail sent: the setting as given, held within the bounds, or
// the default; it works without mail servers too (the post office's).
TEST_F(AccountCliTest, TheLargestMailSetting) {
  CreateAlice();
  // With nothing set, the limit in force is the default of 10,000,000 bytes.
  EXPECT_EQ(RunJson({"profile", "show", "alice", "--json"})["maxMailSize"], 10'000'000);
  EXPECT_THAT(Ok({"profile", "show", "alice"}), HasSubstr("Mail limit:  10000000 bytes (the default)\n"));
  struct Step {
    std::string value;
    std::uint64_t inForce;
    bool stored;
  } steps[] = {
      {"5000000", 5'000'000, true},
      {"1", 65'536, true},
      {"99999999999", 520'093'696, true},
      {"", 10'000'000, false},
  };
  // Values are held within the bounds: 1 rises to 65,536 and 99,999,999,999 falls to 520,093,696,
  // and the bounded number is what gets stored. An empty value removes the setting, which brings
  // back the default and drops the account object from the file.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    Ok({"profile", "set", "alice", "--max-mail-size", step.value});
    EXPECT_EQ(RunJson({"profile", "show", "alice", "--json"})["maxMailSize"], step.inForce);
    const json file = json::parse(ProfileJson("alice"));
    // The size limit alone is enough to keep an account object in the file.
    EXPECT_EQ(file.contains("account"), step.stored);
    if (step.stored) {
      EXPECT_EQ(file["account"]["maxMailSize"], step.inForce);
    }
  }
  Ok({"profile", "set", "alice", "--max-mail-size", "5000000"});
  // Only the default is marked "(the default)"; a limit that has been set shows without the mark.
  EXPECT_THAT(Ok({"profile", "show", "alice"}), HasSubstr("Mail limit:  5000000 bytes\n"));
  EXPECT_THAT(Ok({"profile", "show", "alice"}), Not(HasSubstr("Password:")));
}

class AccountSendReceiveTest : public AccountCliTest {
 protected:
  // The servers are created once for the suite and shared by every test in it.
  static void SetUpTestSuite() { servers_ = new host::MailServers(); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static host::MailServers* servers_;
};

host::MailServers* AccountSendReceiveTest::servers_ = nullptr;

TEST_F(AccountSendReceiveTest, SendsThroughTheAccountAndReportsItsFailures) {
  // The secret file now holds the test server's real password for alice, so the password command
  // prints it.
  platform::WriteTextFile(secretFile_, servers_->Password("alice") + "\n");
  CreateAlice();
  Ok({"profile", "set", "alice", "--smtp", servers_->SmtpsUrl(), "--user", "alice", "--password-command",
      "cat '" + secretFile_ + "'", "--ca-file", servers_->CaFile().string()});
  // Counts are taken relative to this point, since the shared servers may hold mail from earlier
  // tests.
  const std::size_t bobBefore = servers_->ReadMessages("bob").size();
  Ok({"-p", "alice", "mail", "send", "--to", "bob@example.org", "--subject", "Through the account"});
  // mail send only queues the message; the batch send-receive run does the transfer and reports
  // what was sent.
  RunResult sent = Run({"-p", "alice", "--batch", "send-receive"});
  EXPECT_EQ(sent.rc, 0) << sent.out << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("Sent 1"));
  EXPECT_EQ(servers_->ReadMessages("bob").size(), bobBefore + 1);

  // Failures: exit code 1, the reasons one per line; nothing delivered.
  struct Case {
    std::vector<std::string> settings;
    const char* because;
  } cases[] = {
      {{"--password-command", "echo not-the-password"}, "wrong user name or password"},
      {{"--password-command", ""}, "no password: nobody to ask"},
      {{"--password-command", "exit 4"}, "the password command failed (exit code 4)"},
  };
  // Each case queues another message that must not arrive, so bob's count stays one above the
  // start. No output may contain the real password, not even in an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.because);
    std::vector<std::string> args{"profile", "set", "alice"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    Ok(args);
    Ok({"-p", "alice", "mail", "send", "--to", "bob@example.org", "--subject", "Refused"});
    RunResult r = Run({"-p", "alice", "--batch", "send-receive"});
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.because));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(servers_->Password("alice"))));
    EXPECT_EQ(servers_->ReadMessages("bob").size(), bobBefore + 1);
  }
  EXPECT_THAT(ProfileJson("alice"), Not(HasSubstr(servers_->Password("alice"))));
}

TEST_F(AccountCliTest, ThePasswordIsNeverInTheProfileNorTheOutput) {
  CreateAlice();
  // Port 1 on the loopback address is expected to refuse connections, so send-receive fails with a
  // reachability error while the password command is still set.
  const std::string set = Ok({"profile", "set", "alice", "--smtp", "smtps://127.0.0.1:1", "--password-command",
                              "cat '" + secretFile_ + "'"});
  const std::string shown = Ok({"profile", "show", "alice"}) + Ok({"profile", "show", "alice", "--json"});
  Ok({"-p", "alice", "mail", "send", "--to", "bob@example.org", "--subject", "Nowhere to go"});
  RunResult sr = Run({"-p", "alice", "--batch", "send-receive"});
  EXPECT_EQ(sr.rc, 1) << sr.out << sr.err;
  EXPECT_THAT(sr.out, HasSubstr("server not reachable"));
  // These are all the places the secret could surface: the set output, both forms of show, the
  // failing transfer's two streams and the stored file.
  for (const std::string& text : {set, shown, sr.out, sr.err, ProfileJson("alice")}) {
    EXPECT_THAT(text, Not(HasSubstr(kSecret)));
  }
}

}  // namespace
}  // namespace cli::testing
