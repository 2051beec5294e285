/*
 * Exercises the form, control and user-interface layer with no real screen. Controls are added to
 * forms by name, and a ScriptedUser answers message boxes, forms and file dialogs from a queue of
 * expectations while keeping a transcript that TranscriptHas searches. Control tests check values,
 * selections and which changes fire events. Form tests check loading, modal showing driven by
 * scripted actions, cancel-button choice and progress reporting. The last groups check how the
 * scripted user treats expected and unexpected questions, and how a chosen file name is completed.
 */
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

// True when any transcript entry contains part as a substring, so a check can name just the start
// of an entry; an empty transcript gives false.
bool TranscriptHas(const UserInterface& ui, const std::string& part) {
  const auto& t = ui.Transcript();
  return std::any_of(t.begin(), t.end(),
                     [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

// --- controls ----------------------------------------------------------------

TEST(Controls, CheckBoxClickFiresOnEveryChangeOfValue) {
  Form form("F", "F");
  auto& box = form.Add<CheckBox>("Box", "Tick me");
  int clicks = 0;
  box.onClick = [&] { ++clicks; };
  box.SetValue(1);  // by code
  box.SetValue(1);  // no change, no event
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(box.Click());  // by the person: toggles
  EXPECT_EQ(box.Value(), 0);
  EXPECT_EQ(clicks, 2);
  box.SetEnabled(false);
  // A disabled box ignores the click: Click returns false, the value stays 0 and onClick does not
  // fire.
  EXPECT_FALSE(box.Click());
  EXPECT_EQ(box.Value(), 0);
  EXPECT_EQ(clicks, 2);
  EXPECT_THROW(box.SetValue(2), std::invalid_argument);
}

TEST(Controls, ComboBoxSelectionTextAndEvents) {
  Form form("F", "F");
  auto& combo = form.Add<ComboBox>("Combo");
  int clicks = 0, changes = 0, drops = 0;
  combo.onClick = [&] { ++clicks; };
  combo.onChange = [&] { ++changes; };
  combo.onDropDown = [&] { ++drops; };
  combo.AddItem("200");
  combo.AddItem("500");
  // Adding items selects nothing; NewIndex gives the position of the item added last, here 1 for
  // 500.
  EXPECT_EQ(combo.ListIndex(), -1);
  EXPECT_EQ(combo.NewIndex(), 1);

  // Selecting by index fires onClick only when the index changes, so the repeat below fires
  // nothing.
  combo.SetListIndex(1);
  EXPECT_EQ(combo.Text(), "500");
  EXPECT_EQ(clicks, 1);
  combo.SetListIndex(1);
  EXPECT_EQ(clicks, 1);

  combo.SetText("200");  // matches an item: selects it without a click
  EXPECT_EQ(combo.ListIndex(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clicks, 1);
  // Text that matches no item clears the selection back to -1.
  combo.SetText("free text");
  EXPECT_EQ(combo.ListIndex(), -1);

  EXPECT_TRUE(combo.DropDown());
  EXPECT_EQ(drops, 1);
  // Indexes are checked against the item count: with two items, both 2 and -2 fall outside.
  EXPECT_THROW(combo.SetListIndex(2), std::out_of_range);
  EXPECT_THROW(combo.SetListIndex(-2), std::out_of_range);

  // Clear removes every item and also resets the text and the selection.
  combo.Clear();
  EXPECT_EQ(combo.ListCount(), 0);
  EXPECT_EQ(combo.Text(), "");
  EXPECT_EQ(combo.ListIndex(), -1);
}

TEST(Controls, SortedListsPlaceItemsAndReportNewIndex) {
  Form form("F", "F");
  auto& list = form.Add<ListBox>("List");
  list.SetSorted(true);
  // Sorting ignores letter case, so contacts comes first. Family is added last but lands at index
  // 1, which NewIndex reports.
  list.AddItem("Work");
  list.AddItem("contacts");
  list.AddItem("Family");
  EXPECT_THAT(list.Items(), ElementsAre("contacts", "Family", "Work"));
  EXPECT_EQ(list.NewIndex(), 1);
}

TEST(Controls, ListSelectionFollowsRemovals) {
  Form form("F", "F");
  auto& list = form.Add<ListBox>("List");
  for (const char* s : {"a", "b", "c", "d"}) {
    list.AddItem(s);
  }
  list.SetListIndex(2);  // "c"
  // Removing an item above the selection moves the selection with it: c goes from index 2 to 1.
  list.RemoveItem(0);
  EXPECT_EQ(list.ListIndex(), 1);
  EXPECT_EQ(list.Text(), "c");
  // Inserting at 0 pushes c back to index 2; the selection follows, so Text still reads c.
  list.AddItem("first", 0);
  EXPECT_EQ(list.Text(), "c");
  // Removing the selected item itself leaves no selection and empty text.
  list.RemoveItem(list.ListIndex());
  EXPECT_EQ(list.ListIndex(), -1);
  EXPECT_EQ(list.Text(), "");
  // The list now holds first, b and d, so indexes 5, 9 and 3 all lie outside it.
  EXPECT_THROW(list.RemoveItem(5), std::out_of_range);
  EXPECT_THROW(list.AddItem("x", 9), std::out_of_range);
  EXPECT_THROW(list.List(3), std::out_of_range);
}

TEST(Controls, ListViewEntriesSelectionAndSearch) {
  Form form("F", "F");
  auto& view = form.Add<ListView>("SarIsh");
  view.AddColumn("Full Name");
  view.AddColumn("Last Update On");
  for (const char* name : {"Anna Berg", "Anders Lund", "Bob Stone", "anna berg"}) {
    ListItem& item = view.Add(name);
    item.tag = std::string("id-") + name;
    item.toolTip = "mail";
  }
  // SubItem indexes start at 1: an unset index 1 reads as empty, while index 0 throws
  // out_of_range.
  view.Item(1).SetSubItem(1, "6/1/2026");
  EXPECT_EQ(view.Item(1).SubItem(1), "6/1/2026");
  EXPECT_EQ(view.Item(0).SubItem(1), "");
  EXPECT_THROW(view.Item(0).SubItem(0), std::out_of_range);

  struct Case {
    const char* text;
    bool partial;
    std::size_t start;
    int found;
  };
  // Exact matching ignores case, so the lowercase full text finds item 0 from the start and its
  // twin at 3 from start 1. A shorter text matches only when partial. An empty partial text
  // matches the first item searched, and a start of 9 is past the end and finds nothing.
  const Case cases[] = {
      {"anna berg", false, 0, 0}, {"Anna", false, 0, -1}, {"Anna", true, 0, 0},
      {"an", true, 1, 1},         {"anna berg", false, 1, 3}, {"Zed", true, 0, -1},
      {"", true, 0, 0},           {"Bob", true, 9, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view.FindItem(c.text, c.partial, c.start), c.found) << c.text << " from " << c.start;
  }

  EXPECT_EQ(view.SelectedIndex(), -1);
  EXPECT_EQ(view.SelectedItem(), nullptr);
  int itemClicks = 0;
  view.onItemClick = [&] { ++itemClicks; };
  view.Select(2);
  EXPECT_EQ(itemClicks, 0);  // selecting from code raises no event
  // A click by the person selects item 1, clears the code selection of 2 and fires onItemClick
  // once.
  EXPECT_TRUE(view.ClickItem(1));
  EXPECT_EQ(itemClicks, 1);
  EXPECT_EQ(view.SelectedIndex(), 1);
  EXPECT_FALSE(view.Item(2).selected);
  EXPECT_EQ(view.SelectedItem()->tag, "id-Anders Lund");
  view.EnsureVisible(1);

  // Removing the selected entry leaves no selection; Clear below drops the entries but keeps the
  // two column headers.
  view.Remove(1);
  EXPECT_EQ(view.SelectedIndex(), -1);
  EXPECT_EQ(view.Count(), 3u);
  EXPECT_THROW(view.Remove(3), std::out_of_range);
  view.Clear();
  EXPECT_EQ(view.Count(), 0u);
  EXPECT_EQ(view.ColumnHeaders().size(), 2u);
}

TEST(Controls, ButtonClickNeedsEnabledVisibleButton) {
  Form form("F", "F");
  auto& b = form.Add<Button>("Go", "Update");
  int clicks = 0;
  b.onClick = [&] { ++clicks; };
  EXPECT_TRUE(b.Click());
  b.SetEnabled(false);
  EXPECT_FALSE(b.Click());
  b.SetEnabled(true);
  // A hidden button refuses a click just as a disabled one does, so only the first click counts.
  b.SetVisible(false);
  EXPECT_FALSE(b.Click());
  EXPECT_EQ(clicks, 1);
}

TEST(Controls, ProgressBarRangeAndPercent) {
  Form form("F", "F");
  auto& bar = form.Add<ProgressBar>("Bar");
  bar.SetMax(8);
  // Percent is value over max: 2 of 8 gives 25.
  bar.SetValue(2);
  EXPECT_EQ(bar.Percent(), 25);
  EXPECT_THROW(bar.SetValue(9), std::out_of_range);
  EXPECT_THROW(bar.SetValue(-1), std::out_of_range);
  bar.SetMax(1);  // the value follows the smaller range
  EXPECT_EQ(bar.Value(), 1);
  // A max of 0 forces the value to 0, and Percent then reports 0 for the empty range.
  bar.SetMax(0);
  EXPECT_EQ(bar.Value(), 0);
  EXPECT_EQ(bar.Percent(), 0);
}

TEST(Controls, TextBoxChangeAndFocus) {
  Form form("F", "F");
  auto& box = form.Add<TextBox>("FindBox");
  auto& other = form.Add<TextBox>("NewMail");
  int changes = 0;
  box.onChange = [&] { ++changes; };
  // Setting the same text again fires no second onChange.
  box.SetText("An");
  box.SetText("An");
  EXPECT_EQ(changes, 1);
  // Focus moves between controls of the form: focusing other takes it from box.
  box.SetFocus();
  EXPECT_TRUE(box.HasFocus());
  other.SetFocus();
  EXPECT_FALSE(box.HasFocus());
  EXPECT_EQ(form.FocusedControl(), &other);
}

// --- forms -------------------------------------------------------------------

TEST(Forms, LookupByNameIsTypedAndCaseInsensitive) {
  SettingsForm form;
  // Names are looked up without regard to case, and Get and Find agree on the control.
  EXPECT_EQ(&form.Get<Button>("accept"), form.Find("Accept"));
  // The wrong control type makes Get throw logic_error, while Find<CheckBox> on the same name
  // returns nullptr.
  EXPECT_THROW(form.Get<CheckBox>("Accept"), std::logic_error);
  EXPECT_THROW(form.Get("Missing"), std::out_of_range);
  EXPECT_EQ(form.Find<CheckBox>("Accept"), nullptr);
  // EXPORT clashes with Export because names compare without case.
  EXPECT_THROW(form.Add<Label>("EXPORT"), std::invalid_argument);
  // Controls keep the order in which they were added.
  const auto controls = form.Controls();
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[0]->Name(), "Export");
  EXPECT_EQ(controls[3]->Name(), "Cancel");
  EXPECT_EQ(form.DefaultButton(), &form.Get<Button>("Accept"));
}

TEST(Forms, LoadsOnceAndUnloadRunsTerminate) {
  ScriptedUser user;
  SettingsForm form;
  form.SetUser(&user);
  EXPECT_FALSE(form.IsLoaded());
  // A second Load, and a Show of a loaded form, do not load again, so loads stays 1.
  form.Load();
  form.Load();
  form.Show();
  EXPECT_EQ(form.loads, 1);
  EXPECT_TRUE(form.IsVisible());
  EXPECT_TRUE(TranscriptHas(user, "Shown: Form Settings"));

  // Hide keeps the form loaded; only Unload ends it.
  form.Hide();
  EXPECT_FALSE(form.IsVisible());
  EXPECT_TRUE(form.IsLoaded());

  form.Show();
  form.Unload();
  EXPECT_EQ(form.terminates, 1);
  EXPECT_FALSE(form.IsLoaded());
  EXPECT_FALSE(form.IsVisible());
  // Unloading an unloaded form changes nothing, so terminates stays 1.
  form.Unload();
  EXPECT_EQ(form.terminates, 1);

  form.Show();  // loads again
  EXPECT_EQ(form.loads, 2);
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
}

TEST(Forms, ModalShowRunsScriptedActions) {
  ScriptedUser user;
  SettingsForm form;
  form.SetUser(&user);
  // The expected form name matches regardless of case; the actions run while the form is modal.
  user.ExpectForm("settings", [](Form& f) {
    EXPECT_TRUE(f.IsModal());
    f.Get<CheckBox>("Export").Click();
    f.Get<Button>("Accept").Click();
  });
  // Show(true) returns once the actions finish. Accept has closed the form, so it is neither
  // visible nor modal afterwards.
  form.Show(true);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_FALSE(form.IsModal());
  EXPECT_EQ(form.accepted, 1);
  EXPECT_EQ(form.cancelled, 0);
  EXPECT_TRUE(form.Get<CheckBox>("Export").Checked());
  EXPECT_TRUE(form.Get<ComboBox>("Kiek").Enabled());
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
  EXPECT_TRUE(TranscriptHas(user, "Shown modally: Form Settings"));
}

TEST(Forms, ScriptedUserPressesCancelWhenActionsLeaveTheFormOpen) {
  ScriptedUser user;
  SettingsForm form;
  form.SetUser(&user);
  // The value change leaves the form open, so the scripted user presses its cancel button and
  // cancelled becomes 1.
  user.ExpectForm("Settings", [](Form& f) { f.Get<CheckBox>("Export").SetValue(1); });
  form.Show(true);
  EXPECT_EQ(form.cancelled, 1);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
}

TEST(Forms, UnloadDuringModalShowEndsIt) {
  ScriptedUser user;
  SettingsForm form;
  form.SetUser(&user);
  // Unloading from inside the actions ends the modal show at once without pressing cancel.
  user.ExpectForm("Settings", [](Form& f) { f.Unload(); });
  form.Show(true);
  EXPECT_FALSE(form.IsLoaded());
  EXPECT_EQ(form.terminates, 1);
  EXPECT_EQ(form.cancelled, 0);
}

TEST(Forms, NestedModalFormsFollowTheScript) {
  ScriptedUser user;
  SettingsForm outer;
  QuestionForm inner;
  outer.SetUser(&user);
  inner.SetUser(&user);
  // Accept opens the question form modally inside the settings form's modal show, so the script
  // entries are consumed in their listed order.
  outer.Get<Button>("Accept").onClick = [&] {
    inner.Show(true);
    outer.Hide();
  };
  user.ExpectForm("Settings", [](Form& f) { f.Get<Button>("Accept").Click(); })
      .ExpectForm("Klausimas", [](Form& f) { f.FindButton("No to All")->Click(); });
  outer.Show(true);
  EXPECT_EQ(inner.answer, 4);
  EXPECT_FALSE(outer.IsVisible());
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
}

TEST(Forms, ModalShowErrors) {
  SettingsForm form;
  EXPECT_THROW(form.Show(true), std::logic_error);  // no user interface
  ScriptedUser user;
  form.SetUser(&user);
  form.Show();
  EXPECT_THROW(form.Show(true), std::logic_error);  // already displayed
}

TEST(Forms, DefaultUserServesFormsWithoutTheirOwn) {
  {
    ScriptedUser user;
    // A form with no user of its own falls back to this default, and User() reports it.
    SetDefaultUser(&user);
    SettingsForm form;
    user.ExpectForm("Settings", [](Form& f) { f.Get<Button>("Accept").Click(); });
    form.Show(true);
    EXPECT_EQ(form.accepted, 1);
    EXPECT_EQ(form.User(), &user);
  }
  EXPECT_EQ(DefaultUser(), nullptr);  // a destroyed user is no longer the default
}

TEST(Forms, CancelButtonChoice) {
  struct Case {
    std::vector<std::string> captions;
    int cancelFlagOn;  // index of the button with the cancel flag, -1 none
    int expected;      // index of the cancel button, -1 none
  };
  // By caption, Cancel comes first, then a plain No ahead of No to All, then No to All alone. A
  // cancel flag picks even a Close button. Ampersands are ignored, and OK with Apply gives none.
  const Case cases[] = {
      {{"OK", "Cancel"}, -1, 1},
      {{"Yes", "Yes to All", "No", "No to All"}, -1, 2},
      {{"Yes", "No to All"}, -1, 1},
      {{"OK", "Close"}, 1, 1},
      {{"OK"}, 0, 0},  // one button both default and cancel
      {{"OK", "Apply"}, -1, -1},
      {{"&Cancel", "OK"}, -1, 0},
  };
  for (const auto& c : cases) {
    Form form("F", "F");
    std::vector<Button*> buttons;
    for (std::size_t i = 0; i < c.captions.size(); ++i) {
      buttons.push_back(&form.Add<Button>("B" + std::to_string(i), c.captions[i]));
    }
    if (c.cancelFlagOn >= 0) {
      buttons[static_cast<std::size_t>(c.cancelFlagOn)]->SetCancel(true);
    }
    Button* expected = c.expected >= 0 ? buttons[static_cast<std::size_t>(c.expected)] : nullptr;
    EXPECT_EQ(form.CancelButton(), expected) << c.captions[0];
  }
}

TEST(Forms, PlainCaptionDropsAccessKeys) {
  // A single & is dropped, && becomes a literal &, and a lone trailing & disappears.
  EXPECT_EQ(PlainCaption("&System Info..."), "System Info...");
  EXPECT_EQ(PlainCaption("Save && Send"), "Save & Send");
  EXPECT_EQ(PlainCaption("<< "), "<< ");
  EXPECT_EQ(PlainCaption("trailing&"), "trailing");
  Form form("F", "F");
  auto& send = form.Add<Button>("OK", "Save && Send");
  // FindButton matches the plain caption without case, and also the control name.
  EXPECT_EQ(form.FindButton("save & send"), &send);
  EXPECT_EQ(form.FindButton("OK"), &send);  // by name
  EXPECT_EQ(form.FindButton("Cancel"), nullptr);
}

TEST(Forms, VisibleFormsReportControlChanges) {
  // A hidden form reports nothing; a visible one reports each visible change.
  ScriptedUser user;
  // Changes made before Show and after Hide leave no entry. Showing reports 0%, and value 1 of max
  // 2 reports 50%.
  ProgressForm progress;
  progress.SetUser(&user);
  progress.Message().SetCaption("Working");
  progress.TheBar().SetMax(2);
  EXPECT_TRUE(user.Transcript().empty());
  progress.Show();
  progress.TheBar().SetValue(1);
  progress.Hide();
  progress.TheBar().SetValue(2);
  EXPECT_THAT(user.Transcript(), ElementsAre("Working 0%", "Working 50%", "Hidden: Form Progress"));
}

// --- progress ----------------------------------------------------------------

TEST(Progress, PrintsOnLabelChangesAndEveryTenPercent) {
  ScriptedUser user;
  ProgressForm progress;
  progress.SetUser(&user);
  // From Show on, the entries are 0%, each tenth up to 100%, the new caption and Hide: 1 + 10 + 1
  // + 1 = 13.
  progress.TheBar().SetValue(0);
  progress.TheBar().SetMax(1000);
  progress.Message().SetCaption("Updating database...");
  progress.Show();
  for (int i = 1; i <= 1000; ++i) {
    progress.TheBar().SetValue(i);
  }
  progress.Message().SetCaption("Importing contacts");
  progress.Hide();
  const auto& t = user.Transcript();
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(t[0], "Updating database... 0%");
  EXPECT_EQ(t[4], "Updating database... 40%");
  EXPECT_EQ(t[10], "Updating database... 100%");
  EXPECT_EQ(t[11], "Importing contacts 100%");
  EXPECT_EQ(t[12], "Hidden: Form Progress");
}

TEST(Progress, HiddenBarShowsTheMessageAlone) {
  ScriptedUser user;
  ProgressForm progress;
  progress.SetUser(&user);
  // With the bar hidden, only the caption is reported, without a percentage and with leading
  // spaces trimmed.
  progress.TheBar().SetVisible(false);
  progress.Message().SetCaption("             Downloading the update, please be patient...");
  progress.Show();
  progress.Hide();
  progress.TheBar().SetVisible(true);
  EXPECT_THAT(user.Transcript(), ElementsAre("Downloading the update, please be patient...",
                                             "Hidden: Form Progress"));
}

// --- scripted user -------------------------------------------------------------

TEST(ScriptedUser, AnswersExpectedMessagesInOrder) {
  ScriptedUser user;
  // Expectations match in order by part of the message text; one given no answer is answered OK.
  user.ExpectMessage("New version", MsgBoxResult::Yes).ExpectMessage("Download completed");
  EXPECT_EQ(user.MessageBox("New version of Plexisync is available!\r\n\r\nDownload it now?", "",
                            MsgBoxButtons::YesNo, MsgBoxIcon::Information),
            MsgBoxResult::Yes);
  EXPECT_EQ(user.MessageBox("Download completed!", "Plexisync", MsgBoxButtons::Ok,
                            MsgBoxIcon::Exclamation),
            MsgBoxResult::Ok);
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
  EXPECT_EQ(user.Problems(), "");
  // Each \r\n pair starts a new line indented by two spaces, so the empty line between them shows
  // as two spaces alone.
  EXPECT_EQ(user.Transcript()[0],
            "Message \"Plexisync\" (information) [Yes / No]:\n"
            "  New version of Plexisync is available!\n  \n  Download it now?");
  EXPECT_EQ(user.Transcript()[1], "Answer: Yes");
}

TEST(ScriptedUser, ReportsAnExpectedQuestionThatNeverCame) {
  ScriptedUser user;
  // None of the three questions is asked, so all stay pending and each is reported as never came.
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
  // Unexpected questions get Cancel where offered, else No, else OK, and each records one failure.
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
  // The out-of-order message is answered No and recorded, while the expectation for first waits
  // for the next call.
  EXPECT_EQ(user.MessageBox("second", "", MsgBoxButtons::YesNo), MsgBoxResult::No);
  EXPECT_THAT(user.Failures()[0], HasSubstr("expected message containing \"first\""));
  EXPECT_EQ(user.MessageBox("first", "", MsgBoxButtons::YesNo), MsgBoxResult::Yes);
  EXPECT_EQ(user.PendingCount(), 0u);
  // Verify keeps the one failure from the out-of-order message.
  EXPECT_EQ(user.Verify().size(), 1u);
}

TEST(ScriptedUser, ScriptedAnswerThatTheBoxDoesNotOfferFails) {
  ScriptedUser user;
  user.ExpectMessage("Export cancelled", MsgBoxResult::Yes);
  // A box given no buttons offers OK, so the scripted Yes is refused, OK is returned and the
  // mismatch reported.
  EXPECT_EQ(user.MessageBox("Export cancelled"), MsgBoxResult::Ok);
  EXPECT_THAT(user.Problems(), HasSubstr("scripted answer Yes is not offered"));
}

TEST(ScriptedUser, UnexpectedFormIsCancelledAndUnexpectedDialogCancelled) {
  ScriptedUser user;
  QuestionForm question;
  question.SetUser(&user);
  // With no expectation set, the scripted user presses the cancel button, which by the caption
  // rules is No.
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
  // The first answer gets .pst appended, the relative second joins the initial folder and keeps
  // .txt, and the third cancels.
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

TEST(FileChoice, DefaultExtensionAndFileTitle) {
  struct Case {
    std::optional<std::string> chosen;
    std::string initialDir;
    std::string defaultExt;
    bool cancelled;
    std::string fileName;
    std::string fileTitle;
  };
  // Missing extensions get the default with or without its dot. Existing ones stay in any case,
  // and trailing dots are completed. Relative names join the initial folder. Empty text, no answer
  // or a trailing separator count as cancelled.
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
    // Only the initial folder and default extension are set, so no other request field affects the
    // result.
    const auto r = CompleteFileChoice(request, c.chosen);
    const std::string label = c.chosen.value_or("(none)");
    EXPECT_EQ(r.cancelled, c.cancelled) << label;
    EXPECT_EQ(r.fileName, c.fileName) << label;
    EXPECT_EQ(r.fileTitle, c.fileTitle) << label;
  }
}

TEST(MessageAnswers, CaptionsAndParsing) {
  // Answers are trimmed and compared without case; results the button set does not offer give
  // nullopt.
  EXPECT_EQ(ParseMsgBoxResult(" yes ", MsgBoxButtons::YesNo), MsgBoxResult::Yes);
  EXPECT_EQ(ParseMsgBoxResult("OK", MsgBoxButtons::YesNo), std::nullopt);
  EXPECT_EQ(ParseMsgBoxResult("cancel", MsgBoxButtons::YesNoCancel), MsgBoxResult::Cancel);
  EXPECT_EQ(ParseMsgBoxResult("No to All", MsgBoxButtons::YesNo), std::nullopt);
  EXPECT_THAT(AllowedResults(MsgBoxButtons::OkCancel), ElementsAre(MsgBoxResult::Ok, MsgBoxResult::Cancel));
  EXPECT_STREQ(MsgBoxResultCaption(MsgBoxResult::Ok), "OK");
}

}  // namespace
}  // namespace platform
