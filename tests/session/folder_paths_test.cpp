// Folder paths as the program and the window write them: names split at
// "/", escapes undone, every name written so that it reads back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "session/errors.hpp"
#include "session/folder_paths.hpp"

namespace session::testing {
namespace {

using ::testing::ElementsAre;

TEST(FolderPathTest, SplitDropsEmptyNames) {
  EXPECT_THAT(SplitFolderPath("Contacts/Team"), ElementsAre("Contacts", "Team"));
  EXPECT_THAT(SplitFolderPath("/Contacts//Team/"), ElementsAre("Contacts", "Team"));
  EXPECT_THAT(SplitFolderPath("Name with spaces"), ElementsAre("Name with spaces"));
  EXPECT_THROW(SplitFolderPath(""), InputError);
  EXPECT_THROW(SplitFolderPath("//"), InputError);
}

TEST(FolderPathTest, EscapesWriteEveryNameAndReadBack) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"Team", "Team"},
      {"a/b", "a\\/b"},
      {"a\\b", "a\\b"},  // a backslash before another character stays as it is
      {"a\\/b", "a\\\\\\/b"},
      {"a\\", "a\\\\"},  // at the end it would run into the separator
      {"\\\\", "\\\\\\\\"},
      {"//", "\\/\\/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeFolderName(c.name), c.written);
    EXPECT_THAT(SplitFolderPath("Contacts/" + c.written + "/x"), ElementsAre("Contacts", c.name, "x"));
    EXPECT_THAT(SplitFolderPath(c.written), ElementsAre(c.name));
  }
  // Paths that hold no escape read as before: a backslash before any other
  // character, or at the very end, is a backslash.
  EXPECT_THAT(SplitFolderPath("Dept\\Sales/Team\\"), ElementsAre("Dept\\Sales", "Team\\"));
}

}  // namespace
}  // namespace session::testing
