// The scripted person of the tests (support/scripted_user): expected
// questions and forms, and what it answers to the unexpected.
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

// --- scripted user -------------------------------------------------------------

TEST(ScriptedUser, AnswersExpectedMessagesInOrder) {
  ScriptedUser user;
  // Expectations are matched in order by a part of the message text; the second is given no
  // answer, so it is answered OK.
  user.ExpectMessage("New version", MsgBoxResult::Yes).ExpectMessage("Download completed");
  EXPECT_EQ(user.MessageBox("New version of Plexisync is available!\r\n\r\nDownload it now?", "",
                            MsgBoxButtons::YesNo, MsgBoxIcon::Information),
            MsgBoxResult::Yes);
  EXPECT_EQ(user.MessageBox("Download completed!", "Plexisync", MsgBoxButtons::Ok,
                            MsgBoxIcon::Exclamation),
            MsgBoxResult::Ok);
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
  EXPECT_EQ(user.Problems(), "");
  // Each \r\n pair starts a new line indented by two spaces, so the empty line between the pairs
  // shows as two spaces alone; the icon and offered buttons are named in the header.
  EXPECT_EQ(user.Transcript()[0],
            "Message \"Plexisync\" (information) [Yes / No]:\n"
            "  New version of Plexisync is available!\n  \n  Download it now?");
  EXPECT_EQ(user.Transcript()[1], "Answer: Yes");
}

TEST(ScriptedUser, ReportsAnExpectedQuestionThatNeverCame) {
  ScriptedUser user;
  // None of the three questions is ever asked, so each stays pending and is reported as never
  // came.
  user.ExpectMessage("Update successful!").ExpectForm("MainForm").ExpectFileDialogCancel();
  EXPECT_FALSE(user.AllExpectationsMet());
  EXPECT_EQ(user.PendingCount(), 3u);
  const std::string problems = user.Problems();
  EXPECT_THAT(problems, HasSubstr("message containing \"Update successful!\" (answer OK) never came"));
  EXPECT_THAT(problems, HasSubstr("form MainForm never came"));
  EXPECT_THAT(problems, HasSubstr("file dialog (cancel) never came"));
  EXPECT_EQ(user.Verify().size(), 3u);
}

TEST(ScriptedUser, UnexpectedQuestionsGetTheAnswerThatChangesNothing) {
  struct Case {
    MsgBoxButtons buttons;
    MsgBoxResult expected;
  };
  // An unexpected question gets the answer that changes nothing: Cancel where offered, else No,
  // else OK. Each unexpected question also records exactly one failure.
  const Case cases[] = {
      {MsgBoxButtons::Ok, MsgBoxResult::Ok},
      {MsgBoxButtons::OkCancel, MsgBoxResult::Cancel},
      {MsgBoxButtons::YesNo, MsgBoxResult::No},
      {MsgBoxButtons::YesNoCancel, MsgBoxResult::Cancel},
  };
  for (const auto& c : cases) {
    ScriptedUser user;
    EXPECT_EQ(user.MessageBox("Delete everything?", "", c.buttons), c.expected);
    ASSERT_EQ(user.Failures().size(), 1u);
    EXPECT_THAT(user.Failures()[0], HasSubstr("unexpected message \"Delete everything?\""));
    EXPECT_FALSE(user.AllExpectationsMet());
  }
}

TEST(ScriptedUser, OutOfOrderQuestionFailsAndKeepsTheExpectation) {
  ScriptedUser user;
  user.ExpectMessage("first", MsgBoxResult::Yes);
  // The unexpected second message is answered No and recorded. The expectation for first stays at
  // the head of the script and is met by the next call.
  EXPECT_EQ(user.MessageBox("second", "", MsgBoxButtons::YesNo), MsgBoxResult::No);
  EXPECT_THAT(user.Failures()[0], HasSubstr("expected message containing \"first\""));
  EXPECT_EQ(user.MessageBox("first", "", MsgBoxButtons::YesNo), MsgBoxResult::Yes);
  EXPECT_EQ(user.PendingCount(), 0u);
  // Verify still holds the one failure from the out-of-order message.
  EXPECT_EQ(user.Verify().size(), 1u);
}

TEST(ScriptedUser, ScriptedAnswerThatTheBoxDoesNotOfferFails) {
  ScriptedUser user;
  user.ExpectMessage("Export cancelled", MsgBoxResult::Yes);
  // A box shown with no buttons given offers OK, so the scripted Yes cannot be used; OK is
  // returned and the mismatch is reported.
  EXPECT_EQ(user.MessageBox("Export cancelled"), MsgBoxResult::Ok);
  EXPECT_THAT(user.Problems(), HasSubstr("scripted answer Yes is not offered"));
}

TEST(ScriptedUser, UnexpectedFormIsCancelledAndUnexpectedDialogCancelled) {
  ScriptedUser user;
  QuestionForm question;
  question.SetUser(&user);
  // With no expectation set, the scripted user presses the form's cancel button, which by the
  // caption rules is No.
  question.Show(true);
  EXPECT_EQ(question.answer, 3);  // "No"
  EXPECT_THAT(user.Problems(), HasSubstr("unexpected form Klausimas"));

  FileDialogRequest request;
  request.title = "Plexisync - Select a file to import";
  EXPECT_TRUE(user.FileDialog(request).cancelled);
  EXPECT_THAT(user.Problems(), HasSubstr("unexpected file dialog \"Plexisync - Select a file to import\""));
}

TEST(ScriptedUser, FileDialogAppliesTheDefaultExtension) {
  ScriptedUser user;
  // The first answer gets .pst appended. The relative second answer is joined with the initial
  // folder and keeps its own .txt. The third cancels and leaves an empty title.
  user.ExpectFileDialog("/home/me/export").ExpectFileDialog("relative.txt").ExpectFileDialogCancel();
  FileDialogRequest request;
  request.mode = FileDialogMode::Save;
  request.title = "Plexisync - Exporting folder Team, enter a file name";
  request.initialDir = "/opt/plexisync/";
  request.filter = "Personal Folders Files  (*.pst)|*.pst";
  request.defaultExt = ".pst";
  request.flags = 4;
  const auto first = user.FileDialog(request);
  EXPECT_FALSE(first.cancelled);
  EXPECT_EQ(first.fileName, "/home/me/export.pst");
  EXPECT_EQ(first.fileTitle, "export.pst");
  const auto second = user.FileDialog(request);
  EXPECT_EQ(second.fileName, "/opt/plexisync/relative.txt");
  const auto third = user.FileDialog(request);
  EXPECT_TRUE(third.cancelled);
  EXPECT_EQ(third.fileTitle, "");
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
  EXPECT_TRUE(TranscriptHas(user, "Save file dialog \"Plexisync - Exporting folder Team"));
  EXPECT_TRUE(TranscriptHas(user, "Chosen file: /home/me/export.pst"));
  EXPECT_TRUE(TranscriptHas(user, "File dialog cancelled"));
}

}  // namespace
}  // namespace platform
