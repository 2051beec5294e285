// The plexisync program, run in-process on a scratch $PLEXISYNC_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "cli/commands.hpp"
#include "host/profile.hpp"
#include "cli_fixture.hpp"

namespace cli::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Opens in binary mode so the bytes come back exactly as stored, with no line-ending translation;
// a missing file yields an empty string.
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content of the file, so writing "" leaves an empty file, which the log test
// relies on.
void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// ---- Help and the command line ----

TEST_F(CliTest, HelpOnEveryCommandSucceedsAndDescribesIt) {
  // Each case pairs a command line ending in --help with a word its help text must contain, so
  // every command's help is shown to be specific to that command.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, "send-receive"},
      {{"profile", "--help"}, "create"},
      {{"profile", "create", "--help"}, "--address"},
      {{"profile", "show", "--help"}, "--json"},
      {{"folder", "add", "--help"}, "PATH"},
      {{"folder", "list", "--help"}, "--json"},
      {{"contact", "add", "--help"}, "--set"},
      {{"contact", "list", "--help"}, "--unread"},
      {{"contact", "show", "--help"}, "CONTACT"},
      {{"mail", "send", "--help"}, "--attach"},
      {{"mail", "show", "--help"}, "--save-attachments"},
      {{"send-receive", "--help"}, "send-receive"},
      {{"options", "--help"}, "--cancel"},
      {{"my-addresses", "--help"}, "--remove"},
      {{"log", "--help"}, "log"},
      {{"repair", "--help"}, "repair"},
  };
  // Help must succeed with code 0, print to standard output only and leave the error stream empty.
  for (const auto& [args, expected] : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.rc, 0) << ::testing::PrintToString(args);
    EXPECT_THAT(r.out, HasSubstr(expected)) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

// Command-line mistakes (no command, unknown words, missing required options, unknown flags) are
// expected to exit with code 2, unlike failures of a valid command, which exit with 1.
TEST_F(CliTest, BadCommandLinesFailWithOneLineAndCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"profile"},
      {"profile", "create", "x"},                       // --name and --address missing
      {"contact", "set", "Contacts", "Bob"},            // --set missing
      {"mail", "send", "--to", "a@example.org"},        // --subject missing
      {"folder", "list", "--bogus"},
  };
  for (const auto& args : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.rc, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("plexisync: ")) << ::testing::PrintToString(args);
    // Counting newlines checks that the whole error report is exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The third case names no profile at all; since the scratch home holds no profiles, it is expected
// to fail with the same "no such profile" report as a named one.
TEST_F(CliTest, UnknownProfileFailsWithCodeOne) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-p", "nobody", "folder", "list"}, {"profile", "show", "nobody"}, {"folder", "list"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_THAT(r.err, HasSubstr("no such profile:")) << ::testing::PrintToString(args);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// ---- Profiles and the first start ----

TEST_F(CliTest, ProfileCreateRunsTheFirstStartWithPreparedAnswers) {
  // The three answers are consumed in order by the first start: OK for the greeting, Yes for the
  // access question, OK for the own-address window.
  RunResult r = Run({"profile", "create", "alice", "--name", "Alice Adams", "--address", "alice@example.org",
                     "--answer", "OK", "--answer", "Yes", "--answer", "OK"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("You have launched Plexisync for the first time."));
  EXPECT_THAT(r.out, HasSubstr("A program is trying to access e-mail addresses"));
  EXPECT_THAT(r.out, HasSubstr("frmMyMails"));
  // No "not used" note in the output means all three prepared answers were consumed.
  EXPECT_THAT(r.out, Not(HasSubstr("not used")));
  // Accepting the own-address window stores the profile's address as its only own address.
  EXPECT_EQ(RunJson({"-p", "alice", "my-addresses", "--json"}), json::array({"alice@example.org"}));

  // The second start asks nothing.
  RunResult again = Run({"-p", "alice", "folder", "list"});
  EXPECT_EQ(again.rc, 0);
  EXPECT_THAT(again.out, Not(HasSubstr("first time")));
}

// Uses RunInChild because the mismatched answer ends the process, which would otherwise end the
// test binary itself.
TEST_F(CliTest, AnAnswerThatFitsNoButtonEndsTheCommandWhereItIsMet) {
  // "No" does not fit the OK-only greeting of the first start: the command
  // ends there, before the access question and the own-address window.
  RunResult r = RunInChild({"profile", "create", "carol", "--name", "Carol", "--address", "carol@example.org",
                            "--answer", "No", "--answer", "Yes", "--answer", "OK"});
  // The process exits with code 2, the same code as a bad command line.
  EXPECT_EQ(r.rc, 2) << r.out;
  EXPECT_EQ(r.err, "plexisync: the answer \"No\" names no button of the question (OK)\n");
  EXPECT_THAT(r.out, HasSubstr("You have launched Plexisync for the first time."));
  EXPECT_THAT(r.out, Not(HasSubstr("Security Warning")));
  // The profile opens again at once (its lock ended with the process) and
  // its own-address list was never filled in.
  EXPECT_EQ(RunJson({"-p", "carol", "--batch", "my-addresses", "--json"}), json::array());
}

// Two answers given to a command that asks nothing still succeed with code 0, with one note on the
// error stream reporting how many went unused.
TEST_F(CliTest, UnusedAnswersAreNotedOnTheErrorOutput) {
  CreateAlice();
  RunResult r = Run({"-p", "alice", "--answer", "Yes", "--answer", "No", "folder", "list"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "plexisync: 2 prepared answers were not used\n");
  EXPECT_THAT(r.out, Not(HasSubstr("not used")));
}

// With --batch and no answers, every question takes No, so the own-address window stores nothing
// and the list stays empty.
TEST_F(CliTest, WithoutAnswersTheFirstStartChangesNothing) {
  RunResult r = Run({"profile", "create", "dave", "--name", "Dave", "--address", "dave@example.org", "--batch"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("No answer given; taking No"));
  EXPECT_EQ(RunJson({"-p", "dave", "my-addresses", "--json"}), json::array());
}

TEST_F(CliTest, ProfileShowAndListDescribeProfiles) {
  CreateAlice();
  CreateBob();
  json shown = RunJson({"-p", "alice", "profile", "show", "--json"});
  EXPECT_EQ(shown["profile"], "alice");
  EXPECT_EQ(shown["name"], "Alice Adams");
  EXPECT_EQ(shown["address"], "alice@example.org");
  // The post office sits directly under the home directory and is shared by all profiles, while
  // each profile gets its own directory named after it.
  EXPECT_EQ(shown["postOffice"], (home_ / "postoffice").string());
  EXPECT_EQ(shown["dir"], (home_ / "alice").string());

  EXPECT_EQ(RunJson({"profile", "show", "bob", "--json"})["address"], "bob@example.org");
  json listed = RunJson({"profile", "list", "--json"});
  // Both profiles are listed, alice first, each entry carrying the fields shown by profile show.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["profile"], "alice");
  EXPECT_EQ(listed[1]["address"], "bob@example.org");
  EXPECT_THAT(Ok({"-p", "alice", "profile", "show"}), HasSubstr("Address:     alice@example.org"));
}

TEST_F(CliTest, ProfileCreateRefusesAnExistingProfile) {
  CreateAlice();
  RunResult r = Run({"profile", "create", "alice", "--name", "A", "--address", "a@example.org", "--batch"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_THAT(r.err, HasSubstr("profile already exists: alice"));
}

// A profile can be chosen by the PLEXISYNC_PROFILE variable, by a directory path given to -p, or
// by -p written after the command.
TEST_F(CliTest, ProfilesAreChosenByEnvironmentOrPath) {
  CreateAlice();
  {
    // Scoped to the inner block so the variable is restored before the later runs, which name the
    // profile with -p instead.
    platform::ScopedEnv profile("PLEXISYNC_PROFILE", "alice");
    EXPECT_EQ(RunJson({"profile", "show", "--json"})["name"], "Alice Adams");
  }
  EXPECT_EQ(RunJson({"-p", (home_ / "alice").string(), "profile", "show", "--json"})["name"], "Alice Adams");
  // Options of the program may follow the command.
  EXPECT_EQ(RunJson({"profile", "show", "--json", "-p", "alice"})["name"], "Alice Adams");
}

// Profile::Create makes a profile directly without running its first start, so the next command
// performs the first start and asks its questions.
TEST_F(CliTest, JsonOutputStaysCleanWhenTheStartAsksQuestions) {
  // A profile that was never started: its first start greets and asks, and
  // those questions go to the error stream, not into the JSON.
  host::Profile::Create(home_ / "erin", "Erin", "erin@example.org", home_ / "postoffice");
  // The answers come after --json, so the program's options are accepted anywhere on the line.
  RunResult r = Run({"-p", "erin", "my-addresses", "--json", "--answer", "OK", "--answer", "Yes", "--answer", "OK"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Only the JSON array is on standard output; parsing would fail if the greeting had been printed
  // there.
  EXPECT_EQ(json::parse(r.out), json::array({"erin@example.org"}));
  EXPECT_THAT(r.err, HasSubstr("You have launched Plexisync for the first time."));
}

// ---- Folders ----

TEST_F(CliTest, FolderAddMakesContactsFoldersWithMissingParents) {
  CreateAlice();
  // The missing parent Team is created before Europe, and each creation is reported on its own
  // line.
  RunResult r = Run({"-p", "alice", "folder", "add", "Contacts/Team/Europe"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Created contacts folder Personal Folders/Contacts/Team\n"));
  EXPECT_THAT(r.out, HasSubstr("Created contacts folder Personal Folders/Contacts/Team/Europe\n"));

  json folders = RunJson({"-p", "alice", "folder", "list", "--json"});
  std::map<std::string, json> byPath;
  // Indexes folders by full path so the test does not depend on the order the list prints them in.
  for (const auto& f : folders) byPath[f["path"]] = f;
  ASSERT_TRUE(byPath.count("Personal Folders/Contacts/Team/Europe")) << folders.dump(2);
  const json& europe = byPath["Personal Folders/Contacts/Team/Europe"];
  EXPECT_EQ(europe["name"], "Europe");
  EXPECT_EQ(europe["itemType"], "contacts");
  EXPECT_EQ(europe["items"], 0);
  EXPECT_EQ(europe["unread"], 0);
  // Only checks that an entry id exists; its value is not predictable.
  EXPECT_FALSE(europe["entryId"].get<std::string>().empty());
  EXPECT_EQ(byPath["Personal Folders/Inbox"]["itemType"], "mail");

  // A full path from the store's top folder names the same folders.
  ASSERT_EQ(Run({"-p", "alice", "folder", "add", "Personal Folders/Projects"}).rc, 0);
  // A path starting with the store's top folder is accepted, and a new folder is a contacts folder
  // even outside Contacts.
  EXPECT_THAT(Ok({"-p", "alice", "folder", "list"}), HasSubstr("Personal Folders/Projects  (contacts"));
}

TEST_F(CliTest, FolderErrorsNameTheFolder) {
  CreateAlice();
  ASSERT_EQ(Run({"-p", "alice", "folder", "add", "Contacts/Team"}).rc, 0);
  // Each case is a command after "-p alice" and a piece of its one-line error; the lowercase case
  // shows folder names are matched case-sensitively, and Inbox is refused as undeletable.
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"folder", "add", "Contacts/Team"}, "folder already exists: Contacts/Team"},
      {{"folder", "delete", "Contacts/Nowhere"}, "no such folder: Contacts/Nowhere"},
      {{"folder", "delete", "contacts/team"}, "no such folder: contacts/team"},  // names are case-sensitive
      {{"folder", "delete", "Inbox"}, "cannot be deleted"},
      {{"contact", "list", "Nowhere"}, "no such folder: Nowhere"},
      {{"contact", "add", "Inbox", "--set", "FullName=X"}, "not a contacts folder: Inbox"},
      {{"mail", "list", "Drafts"}, "no such folder: Drafts"},
  };
  // ExpectFailure requires exit code 1 and a single error line containing the message.
  for (const auto& [args, message] : cases) ExpectFailure("alice", args, message);
}

// Deleting moves the folder into Deleted Items under its own name rather than erasing it, so it is
// still listable there.
TEST_F(CliTest, FolderDeleteMovesTheFolderToDeletedItems) {
  CreateAlice();
  ASSERT_EQ(Run({"-p", "alice", "folder", "add", "Contacts/Team"}).rc, 0);
  RunResult r = Run({"-p", "alice", "folder", "delete", "Contacts/Team"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Deleted folder Personal Folders/Contacts/Team"));
  EXPECT_EQ(Run({"-p", "alice", "contact", "list", "Contacts/Team"}).rc, 1);
  EXPECT_EQ(Run({"-p", "alice", "contact", "list", "Deleted Items/Team"}).rc, 0);
}

// ---- Contacts ----

class ContactCliTest : public CliTest {
 protected:
  // The base SetUp must run first because it creates the scratch home that CreateAlice writes
  // into; an ASSERT failing here stops the test before its body runs.
  void SetUp() override {
    CliTest::SetUp();
    CreateAlice();
    ASSERT_EQ(Run({"-p", "alice", "folder", "add", "Contacts/Team"}).rc, 0);
  }
  // Turns each "Property=Value" into a --set pair and returns the last non-empty output line,
  // which is the new contact's entry id.
  std::string Add(const std::vector<std::string>& sets) {
    std::vector<std::string> args{"-p", "alice", "contact", "add", "Contacts/Team"};
    for (const auto& s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    return LastLine(Ok(args));
  }
};

TEST_F(ContactCliTest, AddPrintsTheEntryIdAndListShowsTheContact) {
  const std::string id = Add({"FullName=Carol Cole", "Email1Address=carol@example.org", "CompanyName=Cole & Co"});
  // The printed entry id must be exactly 48 characters long.
  EXPECT_EQ(id.size(), 48u) << id;

  json list = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["entryId"], id);
  EXPECT_EQ(list[0]["fullName"], "Carol Cole");
  EXPECT_EQ(list[0]["email"], "carol@example.org");
  EXPECT_EQ(list[0]["companyName"], "Cole & Co");
  EXPECT_EQ(list[0]["unread"], false);
  EXPECT_TRUE(list[0]["lastModified"].is_string());

  // The text listing prints the entry id, two blanks, then the full name with the e-mail address
  // in angle brackets.
  EXPECT_THAT(Ok({"-p", "alice", "contact", "list", "Contacts/Team"}),
              HasSubstr(id + "  Carol Cole <carol@example.org>"));
}

TEST_F(ContactCliTest, ShowGivesTypedPropertiesInTheirTextForm) {
  // Date, number, boolean and address properties are given as text and must come back in the same
  // text form.
  const std::string id = Add({"FullName=Carol Cole", "Birthday=6/15/1990", "Gender=2", "Journal=True",
                              "BusinessAddress=1 Main St"});
  json c = RunJson({"-p", "alice", "contact", "show", "Contacts/Team", id, "--json"});
  EXPECT_EQ(c["entryId"], id);
  EXPECT_EQ(c["folder"], "Personal Folders/Contacts/Team");
  EXPECT_EQ(c["properties"]["FullName"], "Carol Cole");
  EXPECT_EQ(c["properties"]["Birthday"], "6/15/1990");
  EXPECT_EQ(c["properties"]["Gender"], "2");
  EXPECT_EQ(c["properties"]["Journal"], "True");
  EXPECT_EQ(c["properties"]["BusinessAddress"], "1 Main St");
  EXPECT_EQ(c["properties"]["EntryID"], id);
  // Properties left at their default are omitted from the properties object.
  EXPECT_FALSE(c["properties"].contains("Email2Address"));  // defaults are left out

  // The contact can be shown by its full name instead of its entry id.
  EXPECT_THAT(Ok({"-p", "alice", "contact", "show", "Contacts/Team", "Carol Cole"}),
              AllOf(HasSubstr("Birthday:"), HasSubstr("6/15/1990"), HasSubstr("FullName:")));
}

// Contacts are found either by full name or by entry id; after the rename, showing by the new name
// returns the same id, so the entry id survives a FullName change.
TEST_F(ContactCliTest, SetFindsTheContactByNameOrEntryId) {
  const std::string id = Add({"FullName=Carol Cole"});
  ASSERT_EQ(Run({"-p", "alice", "contact", "set", "Contacts/Team", "Carol Cole", "--set", "JobTitle=Boss"}).rc, 0);
  ASSERT_EQ(Run({"-p", "alice", "contact", "set", "Contacts/Team", id, "--set", "FullName=Carol King"}).rc, 0);
  json c = RunJson({"-p", "alice", "contact", "show", "Contacts/Team", "Carol King", "--json"});
  EXPECT_EQ(c["entryId"], id);
  EXPECT_EQ(c["properties"]["JobTitle"], "Boss");
}

// Two contacts named Twin make the name ambiguous for the show case below.
TEST_F(ContactCliTest, BadPropertiesAndContactsFailNamingWhatIsWrong) {
  Add({"FullName=Carol Cole"});
  Add({"FullName=Twin"});
  Add({"FullName=Twin"});
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"contact", "add", "Contacts/Team", "--set", "Nickname2=x"}, "unknown contact property: Nickname2"},
      {{"contact", "add", "Contacts/Team", "--set", "FullName"}, "expected Property=Value"},
      {{"contact", "add", "Contacts/Team", "--set", "Birthday=15.6.1990"}, "malformed value for Birthday"},
      {{"contact", "add", "Contacts/Team", "--set", "Gender=male"}, "malformed value for Gender"},
      {{"contact", "add", "Contacts/Team", "--set", "Journal=maybe"}, "malformed value for Journal"},
      {{"contact", "add", "Contacts/Team", "--set", "EntryID=00"}, "read-only contact property: EntryID"},
      {{"contact", "set", "Contacts/Team", "Nobody", "--set", "FullName=x"}, "no such contact in Contacts/Team: Nobody"},
      {{"contact", "show", "Contacts/Team", "Twin"}, "ambiguous contact"},
      {{"contact", "delete", "Contacts/Team", "00000000"}, "no such contact"},
  };
  for (const auto& [args, message] : cases) ExpectFailure("alice", args, message);
  // Nothing was added by the failed commands.
  EXPECT_EQ(RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"}).size(), 3u);
}

TEST_F(ContactCliTest, ListUnreadAndDelete) {
  const std::string read = Add({"FullName=Read One"});
  // UnRead=True marks the contact unread, so --unread lists only this one.
  const std::string unread = Add({"FullName=New One", "UnRead=True"});
  json only = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--unread", "--json"});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["entryId"], unread);
  EXPECT_EQ(only[0]["unread"], true);

  RunResult r = Run({"-p", "alice", "contact", "delete", "Contacts/Team", "Read One"});
  ASSERT_EQ(r.rc, 0) << r.err;
  json rest = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"});
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["entryId"], unread);
  // The deleted contact moves into Deleted Items, which then holds exactly one item.
  EXPECT_EQ(RunJson({"-p", "alice", "contact", "list", "Deleted Items", "--json"}).size(), 1u);
}

// ---- Mail ----

TEST_F(CliTest, MailWithAnAttachmentTravelsBetweenProfiles) {
  CreateAlice();
  CreateBob();
  std::string bytes;
  // 37 is odd, so (i * 37) & 0xFF runs through all 256 byte values every 256 steps (0, 37, 74,
  // ..., then 259 & 0xFF = 3 at i = 7), putting bytes of every value into the attachment.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  const auto file = home_ / "report.bin";
  WriteBytes(file, bytes);

  // The To recipient carries a display name, and the Cc goes to an address with no profile;
  // sending only queues the mail in the Outbox.
  RunResult sent = Run({"-p", "alice", "mail", "send", "--to", "Bob Brown <bob@example.org>", "--cc",
                        "carol@example.org", "--subject", "Quarterly report", "--body", "See the attachment.\nBye",
                        "--attach", file.string()});
  ASSERT_EQ(sent.rc, 0) << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("is in the Outbox"));
  EXPECT_EQ(RunJson({"-p", "alice", "mail", "list", "Outbox", "--json"}).size(), 1u);

  // send-receive moves the queued mail from the Outbox to Sent Items; Bob then receives it through
  // the shared post office on his own send-receive.
  EXPECT_THAT(Ok({"-p", "alice", "send-receive"}), HasSubstr("Sent 1, received 0"));
  EXPECT_EQ(RunJson({"-p", "alice", "mail", "list", "Outbox", "--json"}).size(), 0u);
  EXPECT_EQ(RunJson({"-p", "alice", "mail", "list", "Sent Items", "--json"}).size(), 1u);
  EXPECT_THAT(Ok({"-p", "bob", "send-receive"}), HasSubstr("Sent 0, received 1"));

  json inbox = RunJson({"-p", "bob", "mail", "list", "--json"});
  ASSERT_EQ(inbox.size(), 1u);
  const json& m = inbox[0];
  EXPECT_EQ(m["subject"], "Quarterly report");
  EXPECT_EQ(m["from"]["name"], "Alice Adams");
  EXPECT_EQ(m["from"]["address"], "alice@example.org");
  EXPECT_EQ(m["unread"], true);
  ASSERT_EQ(m["attachments"].size(), 1u);
  EXPECT_EQ(m["attachments"][0]["name"], "report.bin");
  EXPECT_EQ(m["attachments"][0]["size"], 5000);
  EXPECT_TRUE(m["received"].is_string());

  const auto saveDir = home_ / "saved";
  // The entry id from the list is passed straight from the JSON value into the argument list.
  json shown = RunJson({"-p", "bob", "mail", "show", "Inbox", m["entryId"], "--json", "--save-attachments",
                        saveDir.string()});
  // The body's line break comes back as CR LF in the JSON, while the text view below prints plain
  // newlines.
  EXPECT_EQ(shown["body"], "See the attachment.\r\nBye");
  EXPECT_EQ(shown["toList"][0]["address"], "bob@example.org");
  EXPECT_EQ(shown["ccList"][0]["address"], "carol@example.org");
  EXPECT_EQ(shown["folder"], "Personal Folders/Inbox");
  ASSERT_EQ(shown["saved"].size(), 1u);
  // The saved file must match the sent bytes exactly, proving binary content survives the trip.
  EXPECT_EQ(ReadBytes(saveDir / "report.bin"), bytes);

  RunResult text = Run({"-p", "bob", "mail", "show", "Inbox", m["entryId"]});
  EXPECT_THAT(text.out, AllOf(HasSubstr("From:     Alice Adams <alice@example.org>"),
                              HasSubstr("Attached: report.bin (5000 bytes)"), HasSubstr("See the attachment.\nBye\n")));
}

TEST_F(CliTest, ControlCharactersFromMailDoNotReachTheTerminal) {
  CreateAlice();
  CreateBob();
  // The body literal is split after \x07 so that the "e" of "end" is not read as another hex digit
  // of the escape.
  ASSERT_EQ(Run({"-p", "alice", "mail", "send", "--to", "bob@example.org", "--subject", "Hi \x1b[2J there",
                 "--body", "line\x1b]0;title\x07" "end"})
                .rc,
            0);
  Ok({"-p", "alice", "send-receive"});
  Ok({"-p", "bob", "send-receive"});
  const std::string id = RunJson({"-p", "bob", "mail", "list", "--json"})[0]["entryId"];
  const std::string text = Ok({"-p", "bob", "mail", "show", "Inbox", id});
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // Each escape and bell character in the text view is replaced by "?", while the rest of the
  // sequence is printed as is.
  EXPECT_THAT(text, HasSubstr("line?]0;title?end"));
  // The list view shows the subject, which also holds an escape character, and must be filtered
  // the same way.
  EXPECT_EQ(Ok({"-p", "bob", "mail", "list"}).find('\x1b'), std::string::npos);
  // JSON keeps the text as it arrived, escaped.
  EXPECT_EQ(RunJson({"-p", "bob", "mail", "show", "Inbox", id, "--json"})["body"], "line\x1b]0;title\x07" "end");
}

// Each failure must leave the Outbox empty, so nothing half-built is queued.
TEST_F(CliTest, MailErrors) {
  CreateAlice();
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"mail", "send", "--to", "b@example.org", "--subject", "s", "--attach", (home_ / "missing").string()},
       "cannot read attachment"},
      {{"mail", "send", "--to", " ", "--subject", "s"}, "no recipient"},
      {{"mail", "show", "Inbox", "0123"}, "no such mail in Inbox: 0123"},
  };
  for (const auto& [args, message] : cases) ExpectFailure("alice", args, message);
  EXPECT_EQ(RunJson({"-p", "alice", "mail", "list", "Outbox", "--json"}).size(), 0u);
}

// Every recipient list holding one non-address is refused naming the option and the offending
// word, even when other recipients are valid.
TEST_F(CliTest, RecipientsThatAreNotAddressesAreRefusedAndNothingIsSent) {
  CreateAlice();
  CreateBob();
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"--to", "bob"}, "--to: not an e-mail address: bob"},
      {{"--to", "bob@example.org", "--to", "carol"}, "--to: not an e-mail address: carol"},
      {{"--to", "bob@example.org; Carol Smith"}, "--to: not an e-mail address: Carol Smith"},
      {{"--to", "bob@example.org", "--cc", "not an address"}, "--cc: not an e-mail address: not an address"},
      {{"--to", "bob@example.org", "--bcc", "x@nodot"}, "--bcc: not an e-mail address: x@nodot"},
      {{"--to", "Bob <bob@example.org> , a@@example.org"}, "--to: not an e-mail address: a@@example.org"},
      {{"--to", "bob@example.org", "--cc", "line\nbreak@example.org"}, "--cc: not an e-mail address: line break"},
  };
  for (const auto& [recipients, message] : cases) {
    std::vector<std::string> args{"mail", "send", "--subject", "s"};
    args.insert(args.end(), recipients.begin(), recipients.end());
    ExpectFailure("alice", args, message);
  }
  EXPECT_EQ(RunJson({"-p", "alice", "mail", "list", "Outbox", "--json"}).size(), 0u);
  // Neither profile has anything to send or receive after the refused commands.
  EXPECT_THAT(Ok({"-p", "alice", "send-receive"}), HasSubstr("Sent 0, received 0"));
  EXPECT_THAT(Ok({"-p", "bob", "send-receive"}), HasSubstr("Sent 0, received 0"));
  // No mailbox was made for a word taken as an address.
  std::vector<std::string> boxes;
  // Lists the post office's mailboxes; only the two profiles' mailboxes may be present, so no word
  // was mistaken for an address and given a mailbox.
  for (const auto& e : std::filesystem::directory_iterator(home_ / "postoffice")) {
    boxes.push_back(e.path().filename().string());
  }
  std::sort(boxes.begin(), boxes.end());
  EXPECT_THAT(boxes, ::testing::IsSubsetOf(std::vector<std::string>{"alice@example.org", "bob@example.org"}));
}

TEST_F(CliTest, ProfileCreateRefusesAnAddressThatIsNotOne) {
  // A display name, a list, a trailing dot and two @ signs are all refused for --address, which
  // takes a single bare address.
  for (const std::string bad : {"not an address", "bob", "bob@localhost.", "a@b@example.org", "Bob <bob@example.org>",
                                "bob@example.org; carol@example.org"}) {
    RunResult r = Run({"profile", "create", "p", "--name", "P", "--address", bad, "--batch"});
    EXPECT_EQ(r.rc, 1) << bad;
    EXPECT_THAT(r.err, HasSubstr("--address: not an e-mail address: " + bad));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A refused address must leave no profile directory behind.
    EXPECT_FALSE(host::Profile::Exists(home_ / "p")) << bad;
  }
  // Blanks around a good address are dropped.
  ASSERT_EQ(Run({"profile", "create", "p", "--name", "P", "--address", " p@example.org ", "--batch"}).rc, 0);
  EXPECT_EQ(RunJson({"profile", "show", "p", "--json"})["address"], "p@example.org");
}

// SafeFileName keeps only the last path component for either separator, turns ".." and an empty
// name into "attachment", drops control characters and caps the length at 200.
TEST_F(CliTest, SavedAttachmentNamesStayInsideTheFolder) {
  EXPECT_EQ(SafeFileName("report.pdf"), "report.pdf");
  EXPECT_EQ(SafeFileName("../../etc/passwd"), "passwd");
  EXPECT_EQ(SafeFileName("C:\\Windows\\evil.exe"), "evil.exe");
  EXPECT_EQ(SafeFileName(".."), "attachment");
  EXPECT_EQ(SafeFileName(""), "attachment");
  EXPECT_EQ(SafeFileName("a\nb\x01.txt"), "ab.txt");
  EXPECT_LE(SafeFileName(std::string(1000, 'x')).size(), 200u);
}

// ---- The add-in's windows ----

TEST_F(CliTest, OptionsShowTheStoredSettings) {
  // A new profile's stored settings must hold these defaults.
  CreateAlice();
  json o = RunJson({"-p", "alice", "options", "--json"});
  EXPECT_EQ(o["Send_Updated"], true);
  EXPECT_EQ(o["Dont_Send_Comments"], false);
  EXPECT_EQ(o["Dont_Receive"], false);
  EXPECT_EQ(o["Export"], true);
  EXPECT_EQ(o["Kiek"], 500);
  EXPECT_EQ(o["AutoUpdate"], true);
  EXPECT_TRUE(o["GMT"].is_string());
  EXPECT_THAT(Ok({"-p", "alice", "options"}), HasSubstr("Send only updated items"));
}

TEST_F(CliTest, OptionsSetPressesOkAndCancelKeepsTheStoredValues) {
  CreateAlice();
  // Setting names are matched regardless of case (dont_receive), booleans accept on/off and 1/0,
  // and the values are stored by pressing OK in the window.
  RunResult r = Run({"-p", "alice", "options", "--set", "Export=off", "--set", "Kiek=1000", "--set", "GMT=+2:00",
                     "--set", "dont_receive=on"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Pressing \"OK\""), HasSubstr("Stored Kiek: 500 -> 1000")));
  json o = RunJson({"-p", "alice", "options", "--json"});
  EXPECT_EQ(o["Export"], false);
  EXPECT_EQ(o["Kiek"], 1000);
  EXPECT_EQ(o["GMT"], "+2:00");
  EXPECT_EQ(o["Dont_Receive"], true);

  // With --cancel the window is closed without storing, so the settings must equal those read just
  // before.
  RunResult c = Run({"-p", "alice", "options", "--set", "Export=1", "--set", "Kiek=5000", "--cancel"});
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_THAT(c.out, HasSubstr("Nothing stored"));
  EXPECT_EQ(RunJson({"-p", "alice", "options", "--json"}), o);
}

TEST_F(CliTest, OptionsRefuseUnknownSettingsAndValues) {
  CreateAlice();
  // Export is turned off first so that the last case meets the rule tying Kiek to Export.
  ASSERT_EQ(Run({"-p", "alice", "options", "--set", "Export=0"}).rc, 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Colour=red", "unknown setting: Colour"},
      {"Export=maybe", "malformed value for Export"},
      {"Kiek=300", "malformed value for Kiek"},
      {"GMT=+13:00", "malformed value for GMT"},
      {"GMT", "expected NAME=VALUE"},
      {"Kiek=200", "Kiek cannot be changed while Export is off"},
  };
  for (const auto& [set, message] : cases) {
    RunResult r = Run({"-p", "alice", "options", "--set", set});
    EXPECT_EQ(r.rc, 1) << set;
    EXPECT_THAT(r.err, HasSubstr(message)) << set;
  }
  // Kiek still holds 500, so none of the refused settings were stored.
  EXPECT_EQ(RunJson({"-p", "alice", "options", "--json"})["Kiek"], 500);
}

TEST_F(CliTest, MyAddressesAddAndRemoveThroughTheWindow) {
  CreateAlice();
  // Adding the profile's own address again is reported and skipped, but the differently-cased form
  // is kept as a separate address, so the duplicate check is case-sensitive.
  RunResult r = Run({"-p", "alice", "my-addresses", "--add", "a.adams@work.example", "--add", "alice@example.org",
                     "--add", "Alice@Example.org"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Already listed: alice@example.org"));
  // New addresses go after the existing one, in the order given.
  EXPECT_EQ(RunJson({"-p", "alice", "my-addresses", "--json"}),
            json::array({"alice@example.org", "a.adams@work.example", "Alice@Example.org"}));

  ASSERT_EQ(Run({"-p", "alice", "my-addresses", "--remove", "alice@example.org"}).rc, 0);
  EXPECT_EQ(RunJson({"-p", "alice", "my-addresses", "--json"}),
            json::array({"a.adams@work.example", "Alice@Example.org"}));
  EXPECT_THAT(Ok({"-p", "alice", "my-addresses"}), HasSubstr("a.adams@work.example\n"));

  // Removing an address not in the list fails with code 1.
  RunResult bad = Run({"-p", "alice", "my-addresses", "--remove", "nobody@example.org"});
  EXPECT_EQ(bad.rc, 1);
  EXPECT_THAT(bad.err, HasSubstr("not an own address: nobody@example.org"));
}

TEST_F(CliTest, LogPrintsTheErrorLog) {
  CreateAlice();
  EXPECT_THAT(Ok({"-p", "alice", "log"}), HasSubstr("The error log is empty"));
  // The log's CR LF line endings are printed as plain newlines.
  WriteBytes(home_ / "alice" / "install" / "errors.log", "6/15/2026 9:00:00 AM\r\nSomething failed\r\n");
  EXPECT_EQ(Ok({"-p", "alice", "log"}), "6/15/2026 9:00:00 AM\nSomething failed\n");
  // A log emptied back to zero bytes again reports that it is empty.
  WriteBytes(home_ / "alice" / "install" / "errors.log", "");
  EXPECT_THAT(Ok({"-p", "alice", "log"}), HasSubstr("The error log is empty"));
}

// Replacing the log file with a directory makes reading fail, which must be reported as an error
// rather than as an empty log.
TEST_F(CliTest, ALogThatCannotBeReadIsAnErrorNotAnEmptyLog) {
  CreateAlice();
  const auto log = home_ / "alice" / "install" / "errors.log";
  std::filesystem::remove(log);
  std::filesystem::create_directory(log);
  ExpectFailure("alice", {"log"}, "cannot be read");
}

// Repair is carried out by pressing the repair button in the options window, and its progress
// messages are printed as it runs.
TEST_F(CliTest, RepairRunsThroughTheOptionsWindowAndShowsProgress) {
  CreateAlice();
  RunResult r = Run({"-p", "alice", "repair"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Pressing \"Update and repair database\""), HasSubstr("Updating database..."),
                           HasSubstr("Update successful!"), HasSubstr("The database was repaired")));
}

}  // namespace
}  // namespace cli::testing
