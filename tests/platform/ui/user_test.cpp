// The user interface's file choice and message answers (the person at a
// terminal is the program's: tests/cli).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/ui/controls.hpp"
#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"
#include "support/sample_forms.hpp"
#include "support/scripted_user.hpp"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FileChoice, DefaultExtensionAndFileTitle) {
  struct Case {
    std::optional<std::string> chosen;
    std::string initialDir;
    std::string defaultExt;
    bool cancelled;
    std::string fileName;
    std::string fileTitle;
  };
  // A missing extension gets the default, with or without a leading dot. An existing extension
  // stays in any case, a trailing dot is completed, and a dot in a folder name is ignored.
  // Relative names join the initial folder whether or not it ends in a slash. A backslash counts
  // as a separator. Empty text, no answer, or a name ending in a separator count as cancelled.
  const Case cases[] = {
      {"/a/b/export", "", ".pst", false, "/a/b/export.pst", "export.pst"},
      {"/a/b/export", "", "pst", false, "/a/b/export.pst", "export.pst"},
      {"/a/b/export.txt", "", ".pst", false, "/a/b/export.txt", "export.txt"},
      {"/a/b/export.PST", "", ".pst", false, "/a/b/export.PST", "export.PST"},
      {"/a/b/name.", "", ".pst", false, "/a/b/name.pst", "name.pst"},
      {"/a.b/file", "", ".pst", false, "/a.b/file.pst", "file.pst"},
      {"export", "/inst/", ".pst", false, "/inst/export.pst", "export.pst"},
      {"export", "/inst", ".pst", false, "/inst/export.pst", "export.pst"},
      {"export", "", ".pst", false, "export.pst", "export.pst"},
      {"C:\\data\\x", "/inst/", ".pst", false, "C:\\data\\x.pst", "x.pst"},
      {"/a/x", "", "", false, "/a/x", "x"},
      {"", "/inst/", ".pst", true, "", ""},
      {std::nullopt, "/inst/", ".pst", true, "", ""},
      {"/a/b/", "", ".pst", true, "", ""},
  };
  for (const auto& c : cases) {
    FileDialogRequest request;
    request.initialDir = c.initialDir;
    request.defaultExt = c.defaultExt;
    // Each case starts from a fresh request holding only the initial folder and default extension,
    // so no other field plays a part.
    const auto r = CompleteFileChoice(request, c.chosen);
    const std::string label = c.chosen.value_or("(none)");
    EXPECT_EQ(r.cancelled, c.cancelled) << label;
    EXPECT_EQ(r.fileName, c.fileName) << label;
    EXPECT_EQ(r.fileTitle, c.fileTitle) << label;
  }
}

TEST(MessageAnswers, CaptionsAndParsing) {
  // Answers are trimmed and compared without case, and only results the button set offers parse:
  // OK under YesNo and No to All under YesNo both give nullopt.
  EXPECT_EQ(ParseMsgBoxResult(" yes ", MsgBoxButtons::YesNo), MsgBoxResult::Yes);
  EXPECT_EQ(ParseMsgBoxResult("OK", MsgBoxButtons::YesNo), std::nullopt);
  EXPECT_EQ(ParseMsgBoxResult("cancel", MsgBoxButtons::YesNoCancel), MsgBoxResult::Cancel);
  EXPECT_EQ(ParseMsgBoxResult("No to All", MsgBoxButtons::YesNo), std::nullopt);
  EXPECT_THAT(AllowedResults(MsgBoxButtons::OkCancel), ElementsAre(MsgBoxResult::Ok, MsgBoxResult::Cancel));
  EXPECT_STREQ(MsgBoxResultCaption(MsgBoxResult::Ok), "OK");
}

}  // namespace
}  // namespace platform
