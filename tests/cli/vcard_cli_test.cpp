// vcard export and import through the program: what it reports, and bad
// command lines and paths refused with one line, changing nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "cli_fixture.hpp"

namespace cli::testing {
namespace {

using ::testing::HasSubstr;

// Each test starts with profile alice, a folder Contacts/Team and one contact whose name uses
// non-ASCII letters.
class VCardCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    CreateAlice();
    Ok({"-p", "alice", "folder", "add", "Contacts/Team"});
    Ok({"-p", "alice", "contact", "add", "Contacts/Team", "--set", "FullName=Žaneta Šimkutė", "--set",
        "Email1Address=zaneta@example.lt"});
  }
  // Builds a path in the test home. A name without ".vcf" is used as a folder of cards, as the
  // error messages below show.
  std::string File(const std::string& name) { return (home_ / name).string(); }
};

TEST_F(VCardCliTest, ExportAndImportReportWhatTheyDid) {
  auto out = RunJson({"-p", "alice", "vcard", "export", "Contacts/Team", File("team"), "--json"});
  EXPECT_EQ(out["written"], 1);
  // Exporting again to the same folder writes nothing and counts the card as unchanged.
  out = RunJson({"-p", "alice", "vcard", "export", "Contacts/Team", File("team"), "--json"});
  EXPECT_EQ(out["written"], 0);
  EXPECT_EQ(out["unchanged"], 1);

  Ok({"-p", "alice", "folder", "add", "Contacts/Copy"});
  out = RunJson({"-p", "alice", "vcard", "import", "Contacts/Copy", File("team"), "--json"});
  EXPECT_EQ(out["created"], 1);
  EXPECT_EQ(out["skipped"].size(), 0u);
  const auto list = RunJson({"-p", "alice", "contact", "list", "Contacts/Copy", "--json"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["fullName"], "Žaneta Šimkutė");
  EXPECT_EQ(list[0]["email"], "zaneta@example.lt");

  // A broken card among good ones: the others come in, exit code 1, the
  // file and line named.
  std::ofstream(File("broken.vcf")) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fine\r\nEND:VCARD\r\n"
                                    << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut short\r\n";
  const RunResult r = Run({"-p", "alice", "vcard", "import", "Contacts/Copy", File("broken.vcf")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_THAT(r.out, HasSubstr("1 created, 0 updated, 0 unchanged, 0 removed, 1 skipped"));
  EXPECT_THAT(r.out, HasSubstr("skipped: " + File("broken.vcf") + ":5: the card does not end"));
}

// Each refusal prints one line.
TEST_F(VCardCliTest, BadCommandLinesAndPathsAreRefusedWithOneLine) {
  ExpectFailure("alice", {"vcard", "export", "Contacts/Team", File("x.vcf"), "--version", "2.1"},
                "--version must be 3.0 or 4.0");
  ExpectFailure("alice", {"vcard", "export", "Contacts/Nowhere", File("x.vcf")}, "no such folder: Contacts/Nowhere");
  // A ".vcf" path is looked up as a file, and a path without that ending is looked up as a folder.
  ExpectFailure("alice", {"vcard", "import", "Contacts/Team", File("missing.vcf")}, "no such file:");
  ExpectFailure("alice", {"vcard", "import", "Contacts/Team", File("missing")}, "no such folder:");
  ExpectFailure("alice", {"vcard", "import", "Inbox", File("x")}, "is not a contacts folder");
  std::ofstream(File("plain")) << "not a folder";
  // An existing plain file named as an export folder is refused.
  ExpectFailure("alice", {"vcard", "export", "Contacts/Team", File("plain")}, "is not a folder");
  // None of the refused commands created the export file, and Contacts/Team still holds its single
  // contact.
  EXPECT_FALSE(std::filesystem::exists(File("x.vcf")));
  const auto list = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"});
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace cli::testing
