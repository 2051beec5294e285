// The person at a terminal, for the program: answers taken from the
// prepared answers, from the keyboard, or else the answer that changes
// nothing; form commands typed at a modal form; progress printed as lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/terminal_user.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"
#include "support/sample_forms.hpp"

namespace cli::testing {
namespace {

using ::testing::HasSubstr;
using platform::Button;
using platform::CheckBox;
using platform::ComboBox;
using platform::FileDialogMode;
using platform::FileDialogRequest;
using platform::Form;
using platform::MsgBoxButtons;
using platform::MsgBoxIcon;
using platform::MsgBoxResult;
using platform::ProgressForm;
using platform::QuestionForm;
using platform::SettingsForm;

// The stream members are declared before user, so both exist when user is constructed with
// references to them. Besides the interactive flag and the prepared answers, user gets the program
// name, shown as the message box title, and the captions "Yes to All" and "No to All", which a
// file dialog refuses as file names.
struct Terminal {
  explicit Terminal(bool interactive, std::vector<std::string> answers = {}, std::string input = {})
      : in(std::move(input)), user(in, out, interactive, std::move(answers), "Plexisync", {"Yes to All", "No to All"}) {}
  std::istringstream in;
  std::ostringstream out;
  TerminalUser user;
};

// Without an interactive terminal and without prepared answers, each question takes its least
// harmful answer: No for Yes/No, OK for an OK-only box, Cancel for OK/Cancel, and a cancelled file
// dialog. The input holds two lines of "Yes" to show that they are ignored.
TEST(TerminalUser, NonInteractiveTakesTheAnswerThatChangesNothing) {
  Terminal t(false, {}, "Yes\nYes\n");
  EXPECT_EQ(t.user.MessageBox("Do you want to delete this contact?", "", MsgBoxButtons::YesNo,
                              MsgBoxIcon::Question),
            MsgBoxResult::No);
  EXPECT_EQ(t.user.MessageBox("Export cancelled"), MsgBoxResult::Ok);
  EXPECT_EQ(t.user.MessageBox("Proceed?", "", MsgBoxButtons::OkCancel), MsgBoxResult::Cancel);
  FileDialogRequest request;
  request.title = "Plexisync - Select a file to import";
  EXPECT_TRUE(t.user.FileDialog(request).cancelled);

  const std::string out = t.out.str();
  // The title comes from the program name given to the constructor, the icon in parentheses and
  // the buttons in brackets, followed by the text, the reason for the choice and the answer.
  EXPECT_THAT(out, HasSubstr("Message \"Plexisync\" (question) [Yes / No]:\n"
                             "  Do you want to delete this contact?\n"
                             "No answer given; taking No\nAnswer: No\n"));
  EXPECT_THAT(out, HasSubstr("No answer given; taking Cancel"));
  EXPECT_THAT(out, HasSubstr("No file chosen; cancelling the dialog"));
  // Nothing was read from the terminal.
  std::string rest;
  // The first line of input is still unread, so the non-interactive path never touched the input
  // stream.
  std::getline(t.in, rest);
  EXPECT_EQ(rest, "Yes");
}

// Each question uses up the next answer. "ok" matches the OK button regardless of case. The bare
// path gains the ".pst" default extension. "Cancel" cancels the second dialog. After four answers
// one is left, and "No" answers the last box.
TEST(TerminalUser, PreparedAnswersAreTakenInOrder) {
  Terminal t(false, {"ok", "Yes", "/tmp/x/export", "Cancel", "No"});
  EXPECT_EQ(t.user.MessageBox("Repair done"), MsgBoxResult::Ok);
  EXPECT_EQ(t.user.MessageBox("Download it now?", "", MsgBoxButtons::YesNo), MsgBoxResult::Yes);

  FileDialogRequest request;
  request.mode = FileDialogMode::Save;
  request.defaultExt = ".pst";
  const auto chosen = t.user.FileDialog(request);
  EXPECT_EQ(chosen.fileName, "/tmp/x/export.pst");
  EXPECT_TRUE(t.user.FileDialog(request).cancelled);
  EXPECT_EQ(t.user.AnswersLeft(), 1u);
  EXPECT_EQ(t.user.MessageBox("Sure?", "", MsgBoxButtons::YesNo), MsgBoxResult::No);
  EXPECT_EQ(t.user.AnswersLeft(), 0u);

  const std::string out = t.out.str();
  EXPECT_THAT(out, HasSubstr("Prepared answer \"ok\"\nAnswer: OK\n"));
  EXPECT_THAT(out, HasSubstr("Chosen file: /tmp/x/export.pst"));
  // Transcript entries are the printed lines without their newline.
  EXPECT_EQ(t.user.Transcript().back(), "Answer: No");
}

TEST(TerminalUser, TheProgramsOwnFormCaptionsAreNeverTakenForFileNames) {
  // The program names the captions of its question forms; such an answer
  // at a file dialog is a mistake, never a file called "No to All".
  FileDialogRequest request;
  request.mode = FileDialogMode::Open;
  // Because this TerminalUser knows "No to All" as a form caption, the file dialog throws and
  // leaves the answer unused, so one answer is still left.
  Terminal known(false, {"No to All"});
  EXPECT_THROW(known.user.FileDialog(request), UnfitAnswerError);
  EXPECT_EQ(known.user.AnswersLeft(), 1u);

  std::istringstream in;
  std::ostringstream out;
  // A TerminalUser built without that caption list accepts the same text as an ordinary file
  // title.
  TerminalUser plain(in, out, false, {"No to All"}, "Mail");
  EXPECT_EQ(plain.FileDialog(request).fileTitle, "No to All");
}

// The prepared answer names a button by its caption. After that button is clicked, the form's
// answer field holds 4.
TEST(TerminalUser, ModalFormTakesAPreparedButtonCaption) {
  Terminal t(false, {"No to All"});
  QuestionForm question;
  question.SetUser(&t.user);
  question.Show(true);
  EXPECT_EQ(question.answer, 4);
  const std::string out = t.out.str();
  // A modal form is listed with its name and caption, followed by each control's type, name and
  // caption.
  EXPECT_THAT(out, HasSubstr("Shown modally: Form Klausimas \"Plexisync\"\n"
                             "  Label Praneshimas \"Do you want to delete this contact?\"\n"
                             "  Button Command1 \"Yes\""));
  EXPECT_THAT(out, HasSubstr("Clicked \"No to All\""));
}

// With no answers, the form's Cancel button is clicked. The counters show one cancellation and no
// acceptance.
TEST(TerminalUser, ModalFormWithoutAnswerIsCancelled) {
  Terminal t(false);
  SettingsForm form;
  form.SetUser(&t.user);
  form.Show(true);
  EXPECT_EQ(form.cancelled, 1);
  EXPECT_EQ(form.accepted, 0);
  const std::string out = t.out.str();
  EXPECT_THAT(out, HasSubstr("No answer given for form Settings; closing it without changes"));
  EXPECT_THAT(out, HasSubstr("Clicked \"Cancel\""));
}

// Answers are compared with button captions, ignoring case, and a caption's "&&" is matched by a
// single "&".
TEST(TerminalUser, PreparedAnswersMatchCaptionsNotNames) {
  Terminal t(false, {"OK"});
  Form form("Share", "Plexisync");
  int sent = 0, cancelled = 0;
  form.Add<Button>("OK", "Save && Send").onClick = [&] { ++sent; };
  form.Add<Button>("Cancel", "Cancel").onClick = [&] { ++cancelled; };
  form.SetUser(&t.user);
  // "OK" is the name of a button, not a caption: no answer, nothing pressed.
  EXPECT_THROW(form.Show(true), UnfitAnswerError);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_EQ(t.user.AnswersLeft(), 1u);

  // "save & send" matches the caption "Save && Send".
  Terminal t2(false, {"save & send"});
  form.SetUser(&t2.user);
  form.Show(true);
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(form.IsVisible());  // the handler left it open; it was closed after
}

// With no answer and no cancel button, the form is closed without clicking Apply.
TEST(TerminalUser, ModalFormWithoutCancelButtonIsHidden) {
  Terminal t(false);
  Form form("Notice", "Plexisync");
  form.Add<Button>("Apply", "Apply");
  form.SetUser(&t.user);
  form.Show(true);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_THAT(t.out.str(), HasSubstr("Closed form Notice"));
}

// Interactively, "maybe" fits no button and is asked again, and "yes" then answers the box. An
// empty line confirms an OK-only box. At end of input a Yes/No box falls back to No.
TEST(TerminalUser, InteractiveAnswersAreValidated) {
  Terminal t(true, {}, "maybe\nyes\n\n");
  EXPECT_EQ(t.user.MessageBox("Download it now?", "", MsgBoxButtons::YesNo), MsgBoxResult::Yes);
  EXPECT_EQ(t.user.MessageBox("Done"), MsgBoxResult::Ok);  // Enter confirms an OK-only box
  EXPECT_EQ(t.user.MessageBox("Again?", "", MsgBoxButtons::YesNo), MsgBoxResult::No);  // end of input
  const std::string out = t.out.str();
  EXPECT_THAT(out, HasSubstr("Please answer one of: Yes / No"));
  EXPECT_THAT(out, HasSubstr("No answer given; taking No"));
}

// The extension "pst", given without a dot, is appended as ".pst". Both an empty line and end of
// input cancel the dialog.
TEST(TerminalUser, InteractiveFileDialog) {
  Terminal t(true, {}, "/tmp/file\n\n");
  FileDialogRequest request;
  request.defaultExt = "pst";
  EXPECT_EQ(t.user.FileDialog(request).fileName, "/tmp/file.pst");
  EXPECT_TRUE(t.user.FileDialog(request).cancelled);  // empty line
  EXPECT_TRUE(t.user.FileDialog(request).cancelled);  // end of input
}

// "show" lists the controls, so the check box appears unticked before "check Export 1" ticks it.
// "select Kiek 2" leaves the combo text at "1000". An unknown command prints a hint, and "click
// OK" accepts the form.
TEST(TerminalUser, InteractiveFormCommands) {
  Terminal t(true, {}, "show\ncheck Export 1\nselect Kiek 2\nfrobnicate\nclick OK\n");
  SettingsForm form;
  form.SetUser(&t.user);
  form.Show(true);
  EXPECT_EQ(form.accepted, 1);
  EXPECT_TRUE(form.Get<CheckBox>("Export").Checked());
  EXPECT_EQ(form.Get<ComboBox>("Kiek").Text(), "1000");
  const std::string out = t.out.str();
  EXPECT_THAT(out, HasSubstr("Settings> "));
  EXPECT_THAT(out, HasSubstr("CheckBox Export \"Export contacts\": [ ]"));
  EXPECT_THAT(out, HasSubstr("Not understood; type help for the commands"));
  EXPECT_THAT(out, HasSubstr("Set Export to 1"));
  EXPECT_THAT(out, HasSubstr("Clicked \"OK\""));
}

// An unknown control name is reported, and then end of input cancels the form.
TEST(TerminalUser, InteractiveFormEndOfInputCancels) {
  Terminal t(true, {}, "set Missing x\n");
  SettingsForm form;
  form.SetUser(&t.user);
  form.Show(true);
  EXPECT_EQ(form.cancelled, 1);
  EXPECT_THAT(t.out.str(), HasSubstr("No control \"Missing\""));
}

// Without a terminal, showing the form and each bar change print a full line with the percent.
// With a maximum of 4, values 0, 1 and 2 give 0%, 25% and 50%. Hiding the form prints one line.
TEST(TerminalUser, PrintsProgressAndModelessForms) {
  Terminal t(false);
  ProgressForm progress;
  progress.SetUser(&t.user);
  progress.Message().SetCaption("Exporting to a file...");
  progress.TheBar().SetMax(4);
  progress.Show();
  progress.TheBar().SetValue(1);
  progress.TheBar().SetValue(2);
  progress.Hide();
  EXPECT_EQ(t.out.str(),
            "Exporting to a file... 0%\nExporting to a file... 25%\nExporting to a file... 50%\n"
            "Hidden: Form Progress\n");
}

}  // namespace
}  // namespace cli::testing
