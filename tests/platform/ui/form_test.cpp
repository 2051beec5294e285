// Forms: loading and unloading, modal showing, the scripted actions that
// answer them, and how progress is shown.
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

// --- forms -------------------------------------------------------------------

TEST(Forms, LookupByNameIsTypedAndCaseInsensitive) {
  SettingsForm form;
  // Get looks names up without regard to case and returns the same control that Find gives.
  EXPECT_EQ(&form.Get<Button>("accept"), form.Find("Accept"));
  // Asking Get for the wrong control type throws logic_error, whereas Find<CheckBox> on the same
  // name returns nullptr.
  EXPECT_THROW(form.Get<CheckBox>("Accept"), std::logic_error);
  EXPECT_THROW(form.Get("Missing"), std::out_of_range);
  EXPECT_EQ(form.Find<CheckBox>("Accept"), nullptr);
  // EXPORT clashes with the existing Export because names compare without case.
  EXPECT_THROW(form.Add<Label>("EXPORT"), std::invalid_argument);
  // Controls come back in the order they were added: Export first, Cancel fourth.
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
  // A second Load, and a Show of an already loaded form, do not load again, so loads stays 1.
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
  // A second Unload on an unloaded form changes nothing, so terminates stays 1.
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
  // The form name in the expectation matches regardless of case, and the actions run while the
  // form is shown modally.
  user.ExpectForm("settings", [](Form& f) {
    EXPECT_TRUE(f.IsModal());
    f.Get<CheckBox>("Export").Click();
    f.Get<Button>("Accept").Click();
  });
  // Show(true) returns only after the scripted actions finish. Clicking Accept closes the form, so
  // it is neither visible nor modal afterwards.
  form.Show(true);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_FALSE(form.IsModal());
  EXPECT_EQ(form.accepted, 1);
  EXPECT_EQ(form.cancelled, 0);
  EXPECT_TRUE(form.Get<CheckBox>("Export").Checked());
  // Ticking Export is expected to leave the Kiek combo box enabled.
  EXPECT_TRUE(form.Get<ComboBox>("Kiek").Enabled());
  EXPECT_TRUE(user.AllExpectationsMet()) << user.Problems();
  EXPECT_TRUE(TranscriptHas(user, "Shown modally: Form Settings"));
}

TEST(Forms, ScriptedUserPressesCancelWhenActionsLeaveTheFormOpen) {
  ScriptedUser user;
  SettingsForm form;
  form.SetUser(&user);
  // Setting the value neither accepts nor closes the form, so the scripted user presses the form's
  // cancel button and cancelled becomes 1.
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
  // Unloading from inside the actions ends the modal show at once, runs terminate and presses no
  // cancel button.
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
  // Accept opens the question form modally inside the settings form's own modal show. The two
  // script entries are therefore consumed in order, Settings first.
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
    // A form with no user of its own falls back to the default user, and User() reports that
    // default.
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
  // Without a cancel flag the choice goes by caption: Cancel, then a plain No ahead of No to All,
  // then No to All when there is no plain No. A flagged button is chosen even when its caption is
  // Close. Access-key ampersands are ignored, and OK with Apply gives no cancel button.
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
  // A single & marks an access key and is dropped, && stands for a literal &, and a lone trailing
  // & disappears.
  EXPECT_EQ(PlainCaption("&System Info..."), "System Info...");
  EXPECT_EQ(PlainCaption("Save && Send"), "Save & Send");
  EXPECT_EQ(PlainCaption("<< "), "<< ");
  EXPECT_EQ(PlainCaption("trailing&"), "trailing");
  Form form("F", "F");
  auto& send = form.Add<Button>("OK", "Save && Send");
  // FindButton matches the plain caption without regard to case, and also matches the control
  // name.
  EXPECT_EQ(form.FindButton("save & send"), &send);
  EXPECT_EQ(form.FindButton("OK"), &send);  // by name
  EXPECT_EQ(form.FindButton("Cancel"), nullptr);
}

TEST(Forms, VisibleFormsReportControlChanges) {
  // A hidden form reports nothing; a visible one reports each visible change.
  ScriptedUser user;
  // Nothing is reported while hidden: the caption and max set before Show and the value set after
  // Hide leave no entry. Showing reports the current 0%, and value 1 of max 2 reports 50%.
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
  // Values and captions set before Show go unreported. From Show on, the transcript gets one entry
  // for 0%, one for each tenth from 10% to 100%, one for the new caption and one for Hide: 1 + 10
  // + 1 + 1 = 13 entries.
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
  // With the bar hidden, only the caption is reported, with no percentage and with its leading
  // spaces trimmed.
  progress.TheBar().SetVisible(false);
  progress.Message().SetCaption("             Downloading the update, please be patient...");
  progress.Show();
  progress.Hide();
  progress.TheBar().SetVisible(true);
  EXPECT_THAT(user.Transcript(), ElementsAre("Downloading the update, please be patient...",
                                             "Hidden: Form Progress"));
}

}  // namespace
}  // namespace platform
