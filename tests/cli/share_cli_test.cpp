// The sharing commands of the program: the share wizard worked from the
// command line, the recipients as stored, Update and Update All.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli_fixture.hpp"
#include "platform/sqlite.hpp"

namespace cli::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
namespace fs = std::filesystem;

// Alice with Bob and Carol in her Contacts and a folder Contacts/Team of
// two contacts.
class ShareCliTest : public CliTest {
 protected:
  // Bob and Carol go into the default Contacts folder and Dan and Eve into Contacts/Team. The
  // entry ids kept here let tests name a contact by id as well as by name.
  void SetUp() override {
    CliTest::SetUp();
    CreateAlice();
    bob_ = AddContact("Contacts", "Bob Brown", "bob@example.org");
    carol_ = AddContact("Contacts", "Carol Cole", "carol@example.org");
    Ok({"-p", "alice", "folder", "add", "Contacts/Team"});
    dan_ = AddContact("Contacts/Team", "Dan Diaz", "dan@example.org");
    eve_ = AddContact("Contacts/Team", "Eve Evans", "eve@example.org");
  }

  // The last line the add command prints is the new contact's entry id, which tests compare with
  // the entryId fields of JSON output.
  std::string AddContact(const std::string& folder, const std::string& name, const std::string& address) {
    return LastLine(Ok({"-p", "alice", "contact", "add", folder, "--set", "FullName=" + name, "--set",
                        "Email1Address=" + address}));
  }

  json Members(const std::string& folder = "Contacts/Team") {
    return RunJson({"-p", "alice", "members", folder, "--json"});
  }

  // The selected recipients' names, in stored order.
  std::vector<std::string> Selected(const std::string& folder = "Contacts/Team") {
    // Recipients that are recorded but not selected are left out, so a removed recipient
    // disappears here while Members still lists it.
    std::vector<std::string> names;
    const json members = Members(folder);
    for (const auto& m : members["recipients"]) {
      if (m["selected"].get<bool>()) names.push_back(m["name"].get<std::string>());
    }
    return names;
  }

  // Messages delivered to the address's Maildir, read or not.
  int Delivered(const std::string& address) {
    int n = 0;
    for (const char* sub : {"new", "cur"}) {
      // Passing an error_code makes a missing directory count as no messages instead of throwing,
      // as for an address that never received mail.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(home_ / "postoffice" / address / sub, ec)) {
        (void)e;
        ++n;
      }
    }
    return n;
  }

  // Unlike Ok, returns the result without checking the exit code, so tests can look at failures.
  RunResult Alice(std::vector<std::string> args) {
    args.insert(args.begin(), {"-p", "alice"});
    return Run(args);
  }

  // Entry ids printed when SetUp added the four contacts.
  std::string bob_, carol_, dan_, eve_;
};

TEST_F(ShareCliTest, ShowsTheWizardsListsAndStoresNothing) {
  // With no --add, --remove or way to finish, the wizard only shows its lists and is cancelled.
  RunResult r = Alice({"share", "Contacts/Team"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Share Team folder\nLook in: Contacts (2 contacts)\n"),
                           HasSubstr("  " + bob_ + "  Bob Brown <bob@example.org>\n"),
                           HasSubstr("  " + carol_ + "  Carol Cole <carol@example.org>\n"),
                           HasSubstr("Recipients (0)\n"), HasSubstr("Pressing \"Cancel\""),
                           HasSubstr("Nothing stored")));

  // In JSON, Bob comes first in the "Look in:" list, and lastUpdate is null for a contact never
  // sent.
  const json lists = RunJson({"-p", "alice", "share", "Contacts/Team", "--json"});
  EXPECT_EQ(lists["title"], "Share Team folder");
  EXPECT_EQ(lists["lookIn"], "Contacts");
  ASSERT_EQ(lists["contacts"].size(), 2u);
  EXPECT_EQ(lists["contacts"][0],
            (json{{"entryId", bob_}, {"name", "Bob Brown"}, {"address", "bob@example.org"}, {"lastUpdate", nullptr}}));
  EXPECT_EQ(lists["recipients"], json::array());

  const json members = Members();
  EXPECT_EQ(members["recipients"], json::array());
  // With nothing stored, the folder has no updateable value at all.
  EXPECT_EQ(members["updateable"], nullptr);
}

TEST_F(ShareCliTest, AddRemoveAndSaveThroughTheWizard) {
  // carol_ is an entry id, yet the wizard is worked by typing her name. The second "Bob Brown" is
  // reported and not added again, so two recipients are stored, in the order first added.
  RunResult r = Alice({"share", "Contacts/Team", "--add", "Bob Brown", "--add", carol_, "--add", "Bob Brown", "--save"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Typing \"Bob Brown\" into \"Search:\" and pressing \">>\""),
                           HasSubstr("Typing \"Carol Cole\" into \"Search:\" and pressing \">>\""),
                           HasSubstr("Already a recipient: Bob Brown"), HasSubstr("Pressing \"Save\""),
                           HasSubstr("Stored 2 recipients of Personal Folders/Contacts/Team: Bob Brown, Carol Cole")));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Bob Brown", "Carol Cole"}));
  // Recipients from the default Contacts folder make the folder updateable.
  EXPECT_EQ(Members()["updateable"], "1");
  EXPECT_EQ(Delivered("bob@example.org"), 0);  // Save sends nothing

  // Removal only deselects: Bob keeps his stored place first among two recipients, with selected
  // false.
  r = Alice({"share", "Contacts/Team", "--remove", "Bob Brown", "--save"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Selecting \"Bob Brown\" and pressing \"<<\""));
  EXPECT_EQ(Selected(), std::vector<std::string>{"Carol Cole"});
  // Bob stays recorded, no longer selected.
  const json members = Members();
  ASSERT_EQ(members["recipients"].size(), 2u);
  EXPECT_EQ(members["recipients"][0]["entryId"], bob_);
  EXPECT_EQ(members["recipients"][0]["selected"], false);

  // The wizard now shows Carol on the right.
  EXPECT_THAT(Ok({"-p", "alice", "share", "Contacts/Team"}), HasSubstr("Recipients (1)\n  " + carol_));
}

TEST_F(ShareCliTest, ContactsFromAnotherFolderAndAContactTheSearchDoesNotSelectFirst) {
  // "Bob Brownstone" comes before "Bob Brown" in Team: typing "Bob Brown"
  // selects him, so the right entry is clicked.
  Ok({"-p", "alice", "folder", "add", "Contacts/Other"});
  AddContact("Contacts/Other", "Bob Brownstone", "stone@example.org");
  const std::string brown = AddContact("Contacts/Other", "Bob Brown", "brown@example.org");
  // --source switches "Look in:" to Contacts/Other before searching. Because the search highlights
  // Bob Brownstone first, the exact name is clicked.
  RunResult r = Alice({"share", "Contacts/Team", "--source", "Contacts/Other", "--add", "Bob Brown", "--save"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Choosing \"Other\" in \"Look in:\" and pressing \"Update\""),
                           HasSubstr("Typing \"Bob Brown\" into \"Search:\"\nClicking \"Bob Brown\" in the list and "
                                     "pressing \">>\"")));
  const json members = Members();
  ASSERT_EQ(members["recipients"].size(), 1u);
  // Both the entry id and the address match the second Bob, not Brownstone.
  EXPECT_EQ(members["recipients"][0]["entryId"], brown);
  EXPECT_EQ(members["recipients"][0]["address"], "brown@example.org");
  // No recipient in the default Contacts folder: not updateable.
  EXPECT_EQ(members["updateable"], "2");
}

TEST_F(ShareCliTest, AContactThatIsNotThereIsAnErrorAndNothingIsStored) {
  // Carol is stored first so that each failing case below can be shown to leave her untouched.
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Carol Cole", "--save"});
  AddContact("Contacts", "Sam Same", "sam1@example.org");
  AddContact("Contacts", "Sam Same", "sam2@example.org");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool opened = true;  // the wizard was open, and is closed with Cancel
  };
  const std::vector<Case> cases = {
      {{"--add", "Nobody"}, "no contact named \"Nobody\" in Contacts"},
      {{"--add", "Bob Brown", "--add", "Bob"}, "no contact named \"Bob\" in Contacts"},
      {{"--add", "bob brown"}, "no contact named \"bob brown\""},
      {{"--add", "Sam Same"}, "ambiguous contact: 2 contacts in Contacts are named \"Sam Same\""},
      {{"--add", dan_}, "is not in Contacts; choose its folder with --source"},
      {{"--add", "Bob Brown", "--remove", "Dan Diaz"}, "not a recipient of Personal Folders/Contacts/Team: Dan Diaz"},
      {{"--source", "Contacts/Nope", "--add", "Bob Brown"}, "no such folder: Contacts/Nope", false},
      {{"--source", "Inbox", "--add", "Bob Brown"}, "\"Look in:\" does not offer Inbox"},
      {{"--add", "Bob Brown", "--new-contact", "FullName=Gus Green", "Birthday=6/15/1990"},
       "the contact form has no field Birthday"},
  };
  // Removing the only recipient leaves nobody to send to.
  RunResult r = ExpectFailure("alice", {"share", "Contacts/Team", "--remove", carol_, "--send"},
                              "\"Save & Send\" needs a recipient; --save stores an empty list");
  // Even a failure after the wizard opened closes it with Cancel.
  EXPECT_THAT(r.out, HasSubstr("Pressing \"Cancel\""));
  for (const auto& c : cases) {
    // Each case is tried with both ways of finishing, since Save and Save & Send must both stop
    // before storing.
    for (const char* finish : {"--save", "--send"}) {
      std::vector<std::string> args{"share", "Contacts/Team"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(finish);
      RunResult r = ExpectFailure("alice", args, c.message);
      // Cancel is pressed exactly when the wizard opened; the missing --source folder fails before
      // it opens.
      EXPECT_EQ(r.out.find("Pressing \"Cancel\"") != std::string::npos, c.opened) << ::testing::PrintToString(args);
      EXPECT_THAT(r.out, Not(HasSubstr("Stored "))) << ::testing::PrintToString(args);
    }
  }
  // After all eighteen failing runs of the loop (nine cases, two finishes each), Carol is still
  // the only selected recipient and no update mail reached her.
  EXPECT_EQ(Selected(), std::vector<std::string>{"Carol Cole"});
  EXPECT_EQ(Delivered("carol@example.org"), 0);
  // The half-filled contact form was cancelled: no contact was made.
  EXPECT_THAT(Ok({"-p", "alice", "contact", "list", "Contacts"}), Not(HasSubstr("Gus Green")));
}

// An empty contacts folder and a mail folder both get the wizard's own message box, and the main
// form never shows.
TEST_F(ShareCliTest, AFolderWithoutContactsGetsTheWizardsRefusal) {
  Ok({"-p", "alice", "folder", "add", "Contacts/Empty"});
  for (const char* folder : {"Contacts/Empty", "Inbox"}) {
    RunResult r = ExpectFailure("alice", {"share", folder}, "No contact items in selected folder!");
    EXPECT_THAT(r.out, HasSubstr("Message \"Plexisync\" (information) [OK]:\n  No contact items in selected folder!"));
    EXPECT_THAT(r.out, Not(HasSubstr("MainForm")));
  }
  // members checks its folder too and names the missing path.
  ExpectFailure("alice", {"members", "Contacts/Nope"}, "no such folder: Contacts/Nope");
}

TEST_F(ShareCliTest, BadCommandLinesAreRefusedBeforeAnythingOpens) {
  // Each line is malformed for the parser: no way to finish, two finishes, --json with a finish,
  // or a command without its folder.
  const std::vector<std::vector<std::string>> cases = {
      {"share", "Contacts/Team", "--add", "Bob Brown"},              // how to close the wizard?
      {"share", "Contacts/Team", "--save", "--send"},
      {"share", "Contacts/Team", "--save", "--cancel"},
      {"share", "Contacts/Team", "--json", "--cancel"},
      {"share", "Contacts/Team", "--json", "--add", "Bob Brown", "--send"},
      {"share"},
      {"update"},
  };
  for (const auto& args : cases) {
    RunResult r = Alice(args);
    // Usage errors exit with 2 and exactly one line of error output.
    EXPECT_EQ(r.rc, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A --new-contact value without "=" is a different failure: it exits with 1, and is still
  // refused before the wizard opens.
  RunResult r = Alice({"share", "Contacts/Team", "--new-contact", "FullName", "--save"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_THAT(r.err, HasSubstr("--new-contact: expected PROPERTY=VALUE, got \"FullName\""));
  EXPECT_THAT(r.out, Not(HasSubstr("MainForm")));  // refused before the wizard opened
}

TEST_F(ShareCliTest, NewContactsAreMadeInTheContactFormAndBecomeRecipients) {
  // Although --source comes after Gus's --new-contact, both contacts are made in Contacts/Team.
  // Both become selected recipients in the order they were made.
  RunResult r = Alice({"share", "Contacts/Team", "--new-contact", "FullName=Gus Green", "Email1Address=gus@example.org",
                       "--source", "Contacts/Team", "--new-contact", "FullName=Hal Hill", "--save"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Pressing \"New contact...\""), HasSubstr("Typing \"Gus Green\" into FullName"),
                           HasSubstr("Typing \"gus@example.org\" into Email1Address"),
                           HasSubstr("Pressing \"Save and Close\""), HasSubstr("New recipient: Gus Green")));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Gus Green", "Hal Hill"}));
  // Made in the folder chosen in "Look in:".
  const std::string team = Ok({"-p", "alice", "contact", "list", "Contacts/Team"});
  EXPECT_THAT(team, AllOf(HasSubstr("Gus Green <gus@example.org>"), HasSubstr("Hal Hill")));
  EXPECT_THAT(Ok({"-p", "alice", "contact", "list", "Contacts"}), Not(HasSubstr("Gus Green")));
}

TEST_F(ShareCliTest, SaveAndSendDeliversTheUpdateAndMembersShowTheStamps) {
  // One update mail reaches both recipients, and both are stamped.
  RunResult r = Alice({"share", "Contacts/Team", "--add", "Bob Brown", "--add", "Carol Cole", "--send"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Pressing \"Save & Send\""), HasSubstr("Sent 1 update mail\n"),
                           HasSubstr("Stamped 2 of 2 recipients\n"), HasSubstr("Updateable: 1")));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
  EXPECT_EQ(Delivered("carol@example.org"), 1);

  const json members = Members();
  EXPECT_EQ(members["folder"], "Personal Folders/Contacts/Team");
  EXPECT_EQ(members["updateable"], "1");
  ASSERT_EQ(members["recipients"].size(), 2u);
  for (const auto& m : members["recipients"]) {
    EXPECT_EQ(m["selected"], true);
    EXPECT_TRUE(m["lastUpdate"].is_string()) << m;
  }
  // Carol's lastUpdate is copied from the actual output, so the other four fields are compared
  // exactly.
  EXPECT_EQ(members["recipients"][1],
            (json{{"entryId", carol_},
                  {"name", "Carol Cole"},
                  {"address", "carol@example.org"},
                  {"selected", true},
                  {"lastUpdate", members["recipients"][1]["lastUpdate"]}}));
  // The text form prints the same stamp string as the JSON.
  const std::string text = Ok({"-p", "alice", "members", "Contacts/Team"});
  EXPECT_THAT(text, AllOf(HasSubstr("Folder:     Personal Folders/Contacts/Team\n"),
                          HasSubstr(bob_ + "  Bob Brown <bob@example.org>  selected  last update " +
                                    members["recipients"][0]["lastUpdate"].get<std::string>())));

  // Nothing changed since: Update sends nothing, and still stamps.
  r = Alice({"update", "Contacts/Team"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("No update mail was sent\n"), HasSubstr("Stamped 2 of 2 recipients\n")));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
}

// "Save && Send" goes on to send when its save fails (here the key store
// refuses to switch a recipient off, through a trigger in its file): the
// command reports what the send did, fails with the save's failure, and the
// recipients stay as they were stored.
TEST_F(ShareCliTest, AFailedSaveIsReportedBesideTheSendThatFollowedIt) {
  // Bob and Carol are stored and selected before the key store is made to refuse.
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Bob Brown", "--add", "Carol Cole", "--save"});
  {
    // The trigger aborts any update of a vals row whose name and data equal the two blobs given,
    // so the wizard's save fails inside the key store. The braces end the connection's scope
    // before the command runs.
    platform::sqlite::Connection keys(home_ / "alice" / "registry.db", SQLITE_OPEN_READWRITE);
    keys.Exec(
        "CREATE TRIGGER refuse_switching_off BEFORE UPDATE ON vals "
        "WHEN NEW.name = CAST('Bool' AS BLOB) AND NEW.data = X'3000' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // Removing Carol needs that save. The send still reaches both recipients, and the stored list
  // keeps Carol selected.
  RunResult r = Alice({"share", "Contacts/Team", "--remove", "Carol Cole", "--send"});
  EXPECT_EQ(r.rc, 1);
  // The error names only the failed save, and the log names MainForm_SaveChanges.
  EXPECT_EQ(r.err, "plexisync: the wizard did not store the recipients (see plexisync log)\n");
  EXPECT_THAT(r.out, AllOf(HasSubstr("Pressing \"Save & Send\""), HasSubstr("Sent 1 update mail\n"),
                           HasSubstr("Stamped 2 of 2 recipients\n"), HasSubstr("Updateable: 1"),
                           Not(HasSubstr("Stored "))));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Bob Brown", "Carol Cole"}));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
  EXPECT_EQ(Delivered("carol@example.org"), 1);
  EXPECT_THAT(Ok({"-p", "alice", "log"}), HasSubstr("MainForm_SaveChanges"));
}

// A contact too large for any mail the post office takes is named on the
// error output and the command fails; the rest of the update goes.
TEST_F(ShareCliTest, AContactTooLargeForAnyMailFailsTheUpdateWithItsName) {
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Bob Brown", "--send"});
  ASSERT_EQ(Delivered("bob@example.org"), 1);
  // With mails capped at 65536 bytes, Dan's 100000-character body cannot fit any mail, while Eve's
  // small change can.
  Ok({"-p", "alice", "profile", "set", "--max-mail-size", "65536"});
  Ok({"-p", "alice", "contact", "set", "Contacts/Team", "Dan Diaz", "--set", "Body=" + std::string(100000, 'n')});
  Ok({"-p", "alice", "contact", "set", "Contacts/Team", "Eve Evans", "--set", "JobTitle=Lead"});
  RunResult r = Alice({"update", "Contacts/Team"});
  // The update exits with 1 and names Dan, yet Bob gets a second mail carrying Eve's change.
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  EXPECT_THAT(r.err, AllOf(HasSubstr("plexisync: Team: the contact 'Dan Diaz' ("),
                           HasSubstr(" bytes of contacts\n")));
  EXPECT_EQ(Delivered("bob@example.org"), 2) << "Eve's change went";
}

TEST_F(ShareCliTest, UpdateAsksBeforeAFullSend) {
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Bob Brown", "--send"});
  ASSERT_EQ(Delivered("bob@example.org"), 1);
  // With Send_Updated off, Update sends every contact and first asks through the ConfirmUpdate
  // form.
  Ok({"-p", "alice", "options", "--set", "Send_Updated=0"});
  const json before = Members();

  // "No": nothing goes out and nobody is stamped.
  RunResult r = Alice({"update", "Contacts/Team", "--answer", "No"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Shown modally: Form ConfirmUpdate"), HasSubstr("Clicked \"No\""),
                           HasSubstr("No update mail was sent\nStamped 0 of 1 recipient\n")));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
  // The members output, stamps included, is exactly as before.
  EXPECT_EQ(Members(), before);

  // "Yes" sends every contact, although none changed.
  r = Alice({"update", "Contacts/Team", "--answer", "Yes"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Sent 1 update mail\nStamped 1 of 1 recipient\n"));
  EXPECT_EQ(Delivered("bob@example.org"), 2);
  // Answering Yes without ticking the box leaves the option off.
  EXPECT_EQ(RunJson({"-p", "alice", "options", "--json"})["Send_Updated"], false);

  // The ticked box turns "Send only updated items" on for good: the
  // unchanged folder then sends nothing, and nothing more is asked.
  r = Alice({"update", "Contacts/Team", "--answer", "check Check 1", "--answer", "Yes"});
  // The check answer is applied before Yes is clicked; with the option now on, the unchanged
  // folder sends nothing.
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_THAT(r.out, AllOf(HasSubstr("Prepared answer \"check Check 1\"\nSet Check to 1\nClicked \"Yes\""),
                           HasSubstr("No update mail was sent")));
  EXPECT_EQ(RunJson({"-p", "alice", "options", "--json"})["Send_Updated"], true);
  // No confirmation is shown now, and Bob's count stays at two.
  r = Alice({"update", "Contacts/Team"});
  EXPECT_THAT(r.out, Not(HasSubstr("ConfirmUpdate")));
  EXPECT_EQ(Delivered("bob@example.org"), 2);
}

// An answer that fits no choice of the window or question it meets ends
// the command with exit code 2 and one line naming the answer and the
// choices; nothing is pressed for the person, so what the question decides
// (sending, stamping the recipients, an import) does not happen.
TEST_F(ShareCliTest, AnAnswerThatFitsNoChoiceEndsTheCommandAndChangesNothing) {
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Bob Brown", "--send"});
  Ok({"-p", "alice", "options", "--set", "Send_Updated=0"});
  // The recipients' last updates by name.
  auto stamps = [this] {
    // Maps each recipient's name to its lastUpdate, which is null if the recipient was never
    // stamped.
    std::map<std::string, json> byName;
    const json members = Members();
    for (const auto& m : members["recipients"]) byName[m["name"].get<std::string>()] = m["lastUpdate"];
    return byName;
  };
  // Snapshots taken before the cases; every case must leave all four unchanged.
  const auto stamped = stamps();
  const int delivered = Delivered("bob@example.org");
  const json team = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"});

  // The window every Update confirmation names in its refusal.
  const std::string confirmation = "the window \"Plexisync - Confirmation\"";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"update", "Contacts/Team", "--answer", "Yess"},
       "the answer \"Yess\" names no button or control of " + confirmation + " (Yes, No)"},
      {{"update", "Contacts/Team", "--answer", "check Check 2", "--answer", "Yes"},
       "the answer \"check Check 2\" cannot be done on " + confirmation + ": use: check NAME 0|1 on a check box"},
      // Save && Send stores Carol, then asks before the full send.
      {{"share", "Contacts/Team", "--add", "Carol Cole", "--send", "--answer", "Yess"},
       "the answer \"Yess\" names no button or control of " + confirmation + " (Yes, No)"},
      {{"import", "Contacts/Team", "--answer", "Yes"},
       "the answer \"Yes\" names no file for the file dialog \"Plexisync - Select a file to import\" "
       "(a file name, or Cancel)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"-p", "alice"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunInChild(args);
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_EQ(r.err, "plexisync: " + c.message + "\n");
    // A name missing from the snapshot must still be unstamped. The share case stores Carol, and
    // her lastUpdate must stay null because the full send was never confirmed.
    for (const auto& [name, lastUpdate] : stamps()) {
      EXPECT_EQ(lastUpdate, stamped.count(name) ? stamped.at(name) : json()) << name;
    }
    EXPECT_EQ(Delivered("bob@example.org"), delivered);
    // Neither the option nor the Team contacts change.
    EXPECT_EQ(RunJson({"-p", "alice", "options", "--json"})["Send_Updated"], false);
    EXPECT_EQ(RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"}), team);
  }
}

// Team and Club take recipients from the default Contacts folder; Other takes Dan from Team, which
// makes it not updateable.
TEST_F(ShareCliTest, UpdateAllSendsEveryUpdateableFolder) {
  Ok({"-p", "alice", "folder", "add", "Contacts/Club"});
  AddContact("Contacts/Club", "Ivy Irwin", "ivy@example.org");
  Ok({"-p", "alice", "share", "Contacts/Team", "--add", "Bob Brown", "--save"});
  Ok({"-p", "alice", "share", "Contacts/Club", "--add", "Carol Cole", "--save"});
  // A recipient outside the default Contacts folder: not updateable, skipped.
  Ok({"-p", "alice", "folder", "add", "Contacts/Other"});
  AddContact("Contacts/Other", "Jo Jones", "jo@example.org");
  Ok({"-p", "alice", "share", "Contacts/Other", "--source", "Contacts/Team", "--add", "Dan Diaz", "--save"});
  ASSERT_EQ(Members("Contacts/Other")["updateable"], "2");

  // Every contact is new to its recipients.
  RunResult r = Alice({"update-all"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  // Three folders hold three recipients. Other's Dan is skipped, so two mails go and two
  // recipients are stamped.
  EXPECT_THAT(r.out, AllOf(HasSubstr("Updating ALL folders. Please be patient..."),
                           HasSubstr("Sent 2 update mails\nStamped 2 of 3 recipients in 3 folders\n")));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
  EXPECT_EQ(Delivered("carol@example.org"), 1);
  // Dan gets no mail from the skipped folder.
  EXPECT_EQ(Delivered("dan@example.org"), 0);

  // Nothing changed since: nothing goes out, the recipients are stamped.
  r = Alice({"update-all"});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  // The second run sends nothing but stamps the same two recipients.
  EXPECT_THAT(r.out, HasSubstr("No update mail was sent\nStamped 2 of 3 recipients in 3 folders\n"));
  EXPECT_EQ(Delivered("bob@example.org"), 1);
  EXPECT_EQ(Delivered("carol@example.org"), 1);
}

TEST_F(ShareCliTest, ListingAStoreFileNeedsAnExistingFileAndLeavesItClosed) {
  // --store with a missing file fails and must not create it.
  const fs::path missing = home_ / "missing.pst";
  ExpectFailure("alice", {"contact", "list", "--store", missing.string(), "Temp"}, "no such file: ");
  EXPECT_FALSE(fs::exists(missing));  // looking did not make one

  // The profile's own store file is open already: refused, not listed as a file.
  const fs::path own = home_ / "alice" / "store.db";
  ASSERT_TRUE(fs::exists(own));
  // The profile's own store file is refused.
  ExpectFailure("alice", {"contact", "list", "--store", own.string(), "Contacts"}, "open in this profile already");
  // --show checks property names against the contact schema, with the same message as --set.
  ExpectFailure("alice", {"contact", "list", "Contacts", "--show", "NoSuchProperty"},
                "unknown contact property: NoSuchProperty");
  // Empty properties still print as NAME=, so each --show column appears.
  EXPECT_THAT(Ok({"-p", "alice", "contact", "list", "Contacts", "--show", "CompanyName", "--show", "User4"}),
              HasSubstr("Bob Brown <bob@example.org>  CompanyName=  User4=\n"));
}

TEST_F(ShareCliTest, HelpDescribesTheSharingCommands) {
  // Each pair is a help request and a piece of text its output must contain.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"share", "--help"}, "--new-contact"}, {{"share", "--help"}, "--send"},
      {{"members", "--help"}, "--json"},      {{"update", "--help"}, "--answer PATH.pst"},
      {{"update-all", "--help"}, "Update All"}, {{"--help"}, "check Check 1"},
      {{"contact", "list", "--help"}, "--store"},
  };
  for (const auto& [args, expected] : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.rc, 0) << ::testing::PrintToString(args);
    EXPECT_THAT(r.out, HasSubstr(expected)) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace cli::testing
