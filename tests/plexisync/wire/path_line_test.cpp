/*
 * Tests the folder path line and its reading back. Get_Path walks from a store's top folder down
 * to the given folder, joins the names with "$/$" and ends with "$/$:EndOfPath:". Extract_Path
 * returns the text before the first marker. Both return an empty string on failure and log once
 * under their own name, which the tests check through LoggedNames and LogLines.
 */
#include "plexisync/wire/path_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "plexisync/storage_fixture.hpp"

namespace plexisync {
namespace {

using PathLineTest = testing::StorageTest;

TEST_F(PathLineTest, GetPathNamesTheFoldersFromTheStoresTopFolder) {
  // The top folder alone still gets a separator before the marker.
  EXPECT_EQ(Get_Path(ctx(), TopFolder()), "Personal Folders$/$:EndOfPath:");
  EXPECT_EQ(Get_Path(ctx(), Contacts()), "Personal Folders$/$Contacts$/$:EndOfPath:");
  EXPECT_EQ(Get_Path(ctx(), MakeFolders({"Contacts", "Friends", "Close"})),
            "Personal Folders$/$Contacts$/$Friends$/$Close$/$:EndOfPath:");
  // Names are taken as they are: a folder named like the session does not
  // end the walk, and a separator inside a name is not escaped.
  EXPECT_EQ(Get_Path(ctx(), MakeFolders({"Mapi", "A$/$B"})), "Personal Folders$/$Mapi$/$A$/$B$/$:EndOfPath:");
  // Successful walks log nothing.
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PathLineTest, GetPathTrimsTheBlanksAtTheEndsOfThePathOnly) {
  TopFolder()->SetName("  Mailbox ");
  auto folder = MakeFolders({" Team  ", "Inner "});
  // Blanks are trimmed only at the very ends. "  Mailbox " loses its leading blanks but keeps the
  // trailing one, " Team  " is left whole, and "Inner " loses its trailing blank.
  EXPECT_EQ(Get_Path(ctx(), folder), "Mailbox $/$ Team  $/$Inner$/$:EndOfPath:");
}

// A folder in a second store starts at that store's top folder, "Archive", not at "Personal
// Folders".
TEST_F(PathLineTest, GetPathOfAnOtherStoresFolder) {
  ns_->AddStore((dir_ / "archive.pst").string());
  auto archive = ns_->Folders()->Item(2);
  archive->SetName("Archive");
  auto old = archive->Folders()->Add("Old", host::kFolderTypeContacts);
  EXPECT_EQ(Get_Path(ctx(), old), "Archive$/$Old$/$:EndOfPath:");
}

TEST_F(PathLineTest, GetPathFailureIsLoggedAndGivesNothing) {
  // A null folder gives an empty string and one log line.
  EXPECT_EQ(Get_Path(ctx(), nullptr), "");
  auto folder = MakeFolders({"Gone"});
  folder->Delete();
  folder->Delete();  // from Deleted Items: removed for good
  EXPECT_EQ(Get_Path(ctx(), folder), "");
  // Each of the two failures is logged once, under "Get_Path".
  EXPECT_EQ(LoggedNames(), (std::vector<std::string>{"Get_Path", "Get_Path"}));
}

// Only the first marker counts, and the match is case-sensitive. Blanks before the marker stay,
// text after it is ignored, and a lone marker gives an empty path.
TEST_F(PathLineTest, ExtractPathTakesTheTextBeforeTheFirstMarker) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"A$/$B$/$:EndOfPath:", "A$/$B$/$"},
      {"A$/$B$/$:EndOfPath:\r\n:StartOfRec:rest", "A$/$B$/$"},
      {"  A$/$  :EndOfPath:", "  A$/$"},
      {"A$/$:EndOfPath:B$/$:EndOfPath:", "A$/$"},
      {":EndOfPath:", ""},
      {"A:endofpath:B:EndOfPath:", "A:endofpath:B"},
  };
  for (const auto& c : cases) EXPECT_EQ(Extract_Path(ctx(), c.text), c.path) << c.text;
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PathLineTest, ExtractPathWithoutAMarkerLogsOnceAndGivesNothing) {
  // The marker is cut short, so no marker is found.
  const std::string text = "A$/$B$/$:EndOfPat";
  EXPECT_EQ(Extract_Path(ctx(), text), "");
  EXPECT_EQ(LoggedNames(), std::vector<std::string>{"Extract_Path"});
  // The input text is left unchanged by the failed search.
  EXPECT_EQ(text, "A$/$B$/$:EndOfPat");
}

}  // namespace
}  // namespace plexisync
