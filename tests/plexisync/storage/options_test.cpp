/*
 * Tests for the advanced-settings window and the own-address window: their controls, how stored
 * settings reach them at start-up, and what OK, Cancel and the other buttons store, show or log.
 * OptionsTest starts a returning user's add-in with settings written under the profile key first.
 * MyMailsTest starts one with a stored own-address list and loads that window hidden. Each test
 * drives a window through clicks and list indexes, then reads the stored settings, the shown
 * messages and the error log. Tests that loop over cases give each case its own machine name, so
 * no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plexisync/addin_fixture.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/my_mails.hpp"

namespace plexisync {
namespace {

using testing::AddinMachine;
using testing::ProfileKeyPath;
using testing::StoredMyMails;

// One expected control, in the order Form::Controls returns them; an empty caption or tool tip
// means the control must have exactly "".
struct ControlSpec {
  const char* name;
  platform::ControlKind kind;
  const char* caption;
  const char* toolTip;
};

// The count is checked with ASSERT, so the loop never reads past either list when the form has
// fewer controls than expected. Each check is tagged with the control's name.
void ExpectControls(const platform::Form& form, const std::vector<ControlSpec>& expected) {
  const auto controls = form.Controls();
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(controls[i]->Name(), expected[i].name);
    EXPECT_EQ(controls[i]->Kind(), expected[i].kind);
    EXPECT_EQ(controls[i]->Caption(), expected[i].caption);
    EXPECT_EQ(controls[i]->ToolTip(), expected[i].toolTip);
  }
}

class OptionsTest : public testing::AddinTest {
 protected:
  // A started add-in of a returning user, with its options window.
  AddinMachine& Started(const std::vector<std::pair<std::string, std::string>>& settings = {},
                        const std::string& name = "machine") {
    // The values are written before StartReturning so that start-up loads them into the options
    // window.
    testing::MachineOptions options;
    options.name = name;
    auto& m = Machine(options);
    for (const auto& [k, v] : settings) m.Reg().SetValue(ProfileKeyPath(), k, v);
    m.StartReturning();
    return m;
  }
  // Only value names are compared, which is enough to show that Cancel added no setting.
  static std::vector<std::string> StoredNames(AddinMachine& m) { return m.Reg().GetAllValueNames(ProfileKeyPath()); }
};

TEST_F(OptionsTest, TheOptionsWindowsControls) {
  auto& m = Machine();
  AdvSettings form(*m.ctx);
  EXPECT_EQ(form.Name(), "AdvSettings");
  EXPECT_EQ(form.Caption(), "Plexisync - Advanced Settings");
  using K = platform::ControlKind;
  ExpectControls(form, {
      {"SendUpdated", K::kCheckBox, "Send only updated items", ""},
      {"DontSendComments", K::kCheckBox, "Do not send my comments", ""},
      {"DontReceive", K::kCheckBox, "Do not receive any updates from other members", ""},
      {"AutoUpdate", K::kCheckBox, "Send contacts updates on send/receive", ""},
      {"Export", K::kCheckBox, "Export contacts to a file if there are more than",
       "Unchecking may cause some outgoing Emails to be VERY large"},
      {"Kiek", K::kComboBox, "", ""},
      {"Label1", K::kLabel, "to be sent", ""},
      {"GMT", K::kComboBox, "", ""},
      {"Label2", K::kLabel, "GMT difference", ""},
      {"Frame1", K::kFrame, "General Settings", "Uncheck to send ALL contacts of the folder"},
      {"Frame2", K::kFrame, "Import/Export Settings", ""},
      {"ManageMails", K::kButton, "Edit My E-mail Addresses", ""},
      {"Repair", K::kButton, "Update and repair database", "Removes obsolete entries from database"},
      {"ManualImport", K::kButton, "Import...", "Imports contacts from a .pst file to a chosen folder"},
      {"Accept", K::kButton, "OK", ""},
      {"Cancel", K::kButton, "Cancel", ""},
  });
  // The stored "Kiek" value is an index into this list: index 1 is "500" and index 2 is "1000".
  EXPECT_EQ(form.Kiek.Items(), (std::vector<std::string>{"200", "500", "1000", "3000", "5000"}));
  // 25 entries; index 12 is "0:00", so a stored index of 10 opens at "-2:00" and 15 at "+3:00".
  EXPECT_EQ(form.GMT.Items(),
            (std::vector<std::string>{"-12:00", "-11:00", "-10:00", "-9:00", "-8:00", "-7:00", "-6:00",
                                      "-5:00",  "-4:00",  "-3:00",  "-2:00", "-1:00", "0:00",  "+1:00",
                                      "+2:00",  "+3:00",  "+4:00",  "+5:00", "+6:00", "+7:00", "+8:00",
                                      "+9:00",  "+10:00", "+11:00", "+12:00"}));
  // Frame1 and Frame2 list their children by control name.
  EXPECT_EQ(form.Frame1.Children(), (std::vector<std::string>{"GMT", "Label2"}));
  EXPECT_EQ(form.Frame2.Children(), (std::vector<std::string>{"ManualImport", "Label1"}));
  EXPECT_EQ(form.CancelButton(), &form.Cancel);
}

TEST_F(OptionsTest, TheOwnAddressWindowsControls) {
  auto& m = Machine();
  frmMyMails form(*m.ctx);
  EXPECT_EQ(form.Name(), "frmMyMails");
  EXPECT_EQ(form.Caption(), "Plexisync - My Email Addresses");
  using K = platform::ControlKind;
  ExpectControls(form, {
      {"Label3", K::kLabel,
       "Please enter all your e-mail addresses you are using in any of the Outlook accounts.", ""},
      {"Label1", K::kLabel, "e-mail addresses:", ""},
      {"MyMails", K::kListBox, "", ""},
      {"Label2", K::kLabel, "Add new:", ""},
      {"NewMail", K::kTextBox, "", ""},
      {"AddButton", K::kButton, "Add", ""},
      {"RemoveButton", K::kButton, "Remove", ""},
      {"Accept", K::kButton, "OK", ""},
      {"Cancel", K::kButton, "Cancel", ""},
  });
  EXPECT_EQ(form.DefaultButton(), &form.AddButton);
  EXPECT_EQ(form.CancelButton(), &form.Cancel);
  EXPECT_FALSE(form.FirstRun);
}

TEST_F(OptionsTest, StartUpLoadsTheStoredSettingsHidden) {
  // Kiek "2" and GMT "10" are indexes into the two lists. SendUpdated has no stored value, so its
  // checked state below comes from the window's own default.
  auto& m = Started({{"Dont_Receive", "1"}, {"Kiek", "2"}, {"GMT", "10"}});
  auto& form = m.ctx->Form<AdvSettings>();
  EXPECT_TRUE(form.IsLoaded());
  EXPECT_FALSE(form.IsVisible());
  EXPECT_TRUE(form.DontReceive.Checked());
  EXPECT_TRUE(form.SendUpdated.Checked());
  EXPECT_EQ(form.Kiek.Text(), "1000");
  EXPECT_EQ(form.GMT.Text(), "-2:00");
}

TEST_F(OptionsTest, AStoredThresholdThatIsNoNumberOpensAt500) {
  // A stored threshold that is not a number falls back to index 1 ("500") and logs no error.
  auto& m = Started({{"Kiek", "lots"}});
  EXPECT_EQ(m.ctx->Form<AdvSettings>().Kiek.Text(), "500");
  EXPECT_EQ(m.ErrorLog(), "");
}

TEST_F(OptionsTest, CancelPutsTheStoredValuesBackAndWritesNothing) {
  auto& m = Started();
  auto& form = m.ctx->Form<AdvSettings>();
  form.Show(false);
  // Taken after Show, so only the writes made by Cancel could change it.
  const auto before = StoredNames(m);
  form.SendUpdated.Click();
  form.DontSendComments.Click();
  form.AutoUpdate.Click();
  form.Kiek.SetListIndex(4);
  form.GMT.SetListIndex(0);
  EXPECT_TRUE(form.Cancel.Click());
  EXPECT_FALSE(form.IsVisible());
  EXPECT_EQ(StoredNames(m), before);
  // Opened again: the stored values.
  form.Show(false);
  // These are the defaults of a start with no stored values: SendUpdated and AutoUpdate checked,
  // threshold index 1, GMT index 12 ("0:00").
  EXPECT_TRUE(form.SendUpdated.Checked());
  EXPECT_FALSE(form.DontSendComments.Checked());
  EXPECT_TRUE(form.AutoUpdate.Checked());
  EXPECT_EQ(form.Kiek.ListIndex(), 1);
  EXPECT_EQ(form.GMT.ListIndex(), 12);
}

TEST_F(OptionsTest, AcceptStoresEverySettingAndHides) {
  auto& m = Started();
  auto& form = m.ctx->Form<AdvSettings>();
  form.Show(false);
  form.DontReceive.Click();
  form.GMT.SetListIndex(15);
  // Accept stores each setting as "1"/"0" or as a list index. Kiek stays at index 1, and GMT is
  // index 15.
  EXPECT_TRUE(form.Accept.Click());
  EXPECT_FALSE(form.IsVisible());
  EXPECT_EQ(m.Setting("Send_Updated"), "1");
  EXPECT_EQ(m.Setting("Dont_Receive"), "1");
  EXPECT_EQ(m.Setting("Dont_Send_Comments"), "0");
  EXPECT_EQ(m.Setting("Export"), "1");
  EXPECT_EQ(m.Setting("Kiek"), "1");
  EXPECT_EQ(m.Setting("AutoUpdate"), "1");
  EXPECT_EQ(m.Setting("GMT"), "15");
  // The stored flag is read back through the storage accessor.
  EXPECT_TRUE(Get_DontReceive(*m.ctx));
  EXPECT_EQ(m.ErrorLog(), "");
}

TEST_F(OptionsTest, StoringAndReloadingFailuresEndInTheirOwnHandlers) {
  auto& m = Started();
  auto& form = m.ctx->Form<AdvSettings>();
  form.Show(false);
  // Resetting the registry makes every later registry call fail.
  m.ctx->Reg.reset();  // every registry use fails from now on
  // Storing logs its own failure; then the window hides as usual.
  m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
  form.Accept.Click();
  EXPECT_FALSE(form.IsVisible());
  // Loading the controls passes its failure over.
  form.Kiek.SetListIndex(4);
  form.Show(false);
  form.Cancel.Click();
  EXPECT_FALSE(form.IsVisible());
  EXPECT_EQ(form.Kiek.ListIndex(), 1) << "a failed reload leaves the threshold at 500";
  // Only the reload's failure is expected in the error log.
  EXPECT_EQ(m.LoggedErrorNames(), (std::vector<std::string>{"Obtain_Checkboxes"}));
  EXPECT_EQ(m.user.Problems(), "");
}

// Export and the threshold list are linked: each click on Export enables or disables Kiek at once,
// without waiting for OK.
TEST_F(OptionsTest, UncheckingExportDisablesTheThresholdAtOnce) {
  auto& m = Started();
  auto& form = m.ctx->Form<AdvSettings>();
  form.Show(false);
  ASSERT_TRUE(form.Kiek.Enabled());
  form.Export.Click();
  EXPECT_FALSE(form.Kiek.Enabled());
  form.Export.Click();
  EXPECT_TRUE(form.Kiek.Enabled());

  // Cancel: Export checked and the list enabled again.
  form.Export.Click();
  form.Cancel.Click();
  form.Show(false);
  EXPECT_TRUE(form.Export.Checked());
  EXPECT_TRUE(form.Kiek.Enabled());

  // OK: still disabled when the window opens again, also after a restart.
  form.Export.Click();
  form.Accept.Click();
  form.Show(false);
  EXPECT_FALSE(form.Kiek.Enabled());
  // A restart reads the stored settings again, so the unchecked Export and the disabled list come
  // from the stored values.
  m.Restart();
  m.Start();
  EXPECT_FALSE(m.ctx->Form<AdvSettings>().Export.Checked());
  EXPECT_FALSE(m.ctx->Form<AdvSettings>().Kiek.Enabled());
}

TEST_F(OptionsTest, EditMyAddressesRunsTheOwnAddressWindowModally) {
  // Each button gets its own machine, named after it, so the two runs do not share stored
  // settings.
  for (const char* button : {"OK", "Cancel"}) {
    SCOPED_TRACE(button);
    auto& m = Started({}, button);
    auto& options = m.ctx->Form<AdvSettings>();
    options.Show(false);
    bool optionsHiddenMeanwhile = false;
    // The callback runs while the own-address window is up, modally. At that point the options
    // window must be hidden; this is recorded here and checked after the click.
    m.user.ExpectForm("frmMyMails", [&](platform::Form& f) {
      auto& form = dynamic_cast<frmMyMails&>(f);
      optionsHiddenMeanwhile = !options.IsVisible();
      EXPECT_TRUE(form.IsModal());
      EXPECT_FALSE(form.FirstRun);
      // The stored list holds this address before the test adds one.
      EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"me@example.com"}));
      form.NewMail.SetText("work@example.com");
      form.AddButton.Click();
      // FindButton looks the button up by its caption, "OK" or "Cancel".
      form.FindButton(button)->Click();
    });
    options.ManageMails.Click();
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_TRUE(optionsHiddenMeanwhile);
    EXPECT_TRUE(options.IsVisible()) << "the options window comes back";
    EXPECT_FALSE(m.ctx->Form<frmMyMails>().IsVisible());
    // Only OK writes the new list; Cancel leaves the stored text with the single original address.
    const bool stored = std::string(button) == "OK";
    EXPECT_EQ(m.Setting("MyMails"),
              StoredMyMails(stored ? std::vector<std::string>{"me@example.com", "work@example.com"}
                                   : std::vector<std::string>{"me@example.com"}));
    // Either way the list in force has the new address until the add-in ends.
    EXPECT_TRUE(Is_MyMail(*m.ctx, "work@example.com"));
  }
}

// The four cases are: the picker cancelled, a non-contacts folder picked, the contacts folder
// picked with an import hook, and the same pick with no hook.
TEST_F(OptionsTest, ManualImport) {
  struct Case {
    const char* picked;  // folder path ending, nullptr: the picker is cancelled
    bool withHook;
    const char* message;  // expected message, nullptr: none
    bool imports;
  } cases[] = {
      {nullptr, true, nullptr, false},
      {"/Inbox", true, "You must select contacts folder!", false},
      {"/Contacts", true, nullptr, true},
      {"/Contacts", false, nullptr, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    auto& m = Started({}, "m" + std::to_string(n++));
    auto& options = m.ctx->Form<AdvSettings>();
    std::vector<std::string> imported;
    if (c.withHook) {
      m.ctx->Import_file = [&](const std::shared_ptr<host::Folder>& folder) {
        imported.push_back(folder->Name());
        return true;
      };
    } else {
      // With no hook, picking the contacts folder imports nothing and shows no message.
      m.ctx->Import_file = nullptr;  // an empty hook does nothing
    }
    m.user.ExpectForm("SelectFolder", [&](platform::Form& f) {
      // Returning without picking leaves the picker closed through its cancel button.
      if (!c.picked) return;  // closed with its cancel button
      auto& list = f.Get<platform::ListBox>("Folders");
      for (int i = 0; i < list.ListCount(); ++i) {
        const std::string& path = list.List(i);
        // The length check comes first, so the start offset of the suffix compare can never go
        // below zero.
        if (path.size() >= std::strlen(c.picked) &&
            path.compare(path.size() - std::strlen(c.picked), std::string::npos, c.picked) == 0) {
          list.SetListIndex(i);
          break;
        }
      }
      // A failing ASSERT inside the callback leaves only the callback, so OK is never clicked on
      // an empty selection.
      ASSERT_GE(list.ListIndex(), 0);
      f.FindButton("OK")->Click();
    });
    if (c.message) m.user.ExpectMessage(c.message);
    // Counting the messages beforehand limits the check to those shown by this one click.
    const auto messagesBefore = m.MessagesShown().size();
    options.ManualImport.Click();
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_EQ(m.MessagesShown().size(), messagesBefore + (c.message ? 1 : 0));
    if (c.message) {
      EXPECT_EQ(m.MessagesShown().back(), "Message \"Plexisync\" [OK]:\n  " + std::string(c.message));
    }
    EXPECT_EQ(imported, c.imports ? std::vector<std::string>{"Contacts"} : std::vector<std::string>{});
    EXPECT_EQ(m.ErrorLog(), "");
  }
}

TEST_F(OptionsTest, RepairShowsSuccessOnlyWhenItRanToItsEnd) {
  auto& m = Started();
  auto& options = m.ctx->Form<AdvSettings>();
  options.Show(false);
  // A repair that runs to its end shows this information message.
  m.user.ExpectMessage("Update successful!");
  options.Repair.Click();
  EXPECT_EQ(m.user.Problems(), "");
  ASSERT_FALSE(m.MessagesShown().empty());
  EXPECT_EQ(m.MessagesShown().back(), "Message \"Plexisync\" (information) [OK]:\n  Update successful!");
  EXPECT_EQ(m.ErrorLog(), "");

  // A repair that fails reports its own failure; no success message.
  m.ctx->Reg.reset();
  m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
  const auto messagesBefore = m.MessagesShown().size();
  options.Repair.Click();
  EXPECT_EQ(m.user.Problems(), "");
  EXPECT_EQ(m.MessagesShown().size(), messagesBefore + 1);
  EXPECT_EQ(m.LoggedErrorNames(), (std::vector<std::string>{"AdvSet_RepairClick"}));
}

// Starts the add-in with a given own-address list and loads the window hidden, in the same way
// Is_MyMail loads it.
class MyMailsTest : public testing::AddinTest {
 protected:
  // A started add-in with the stored list, and its own-address window loaded
  // hidden (as Is_MyMail loads it).
  frmMyMails& Loaded(AddinMachine& m, const std::vector<std::string>& stored) {
    m.StartReturning(stored);
    auto& form = m.ctx->Form<frmMyMails>();
    form.Load();
    return form;
  }
};

TEST_F(MyMailsTest, TheStoredListInOrderAndOkWritesTheSameText) {
  auto& m = Machine();
  // The list keeps its stored order, and OK writes back text identical to what was stored.
  auto& form = Loaded(m, {"b@x.com", "a@x.com"});
  EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"b@x.com", "a@x.com"}));
  const std::string before = m.Setting("MyMails");
  form.Show(false);
  form.Accept.Click();
  EXPECT_EQ(m.Setting("MyMails"), before);
  EXPECT_FALSE(form.IsVisible());
  // Closing this window with OK shows the options window again, because FirstRun is false.
  EXPECT_TRUE(m.ctx->Form<AdvSettings>().IsVisible()) << "the options window comes back";
}

// Adding compares text exactly. An empty text adds nothing; an exact duplicate adds nothing; a
// different case or a trailing space counts as a new entry. The text box is emptied in every case.
TEST_F(MyMailsTest, Adding) {
  struct Case {
    const char* text;
    std::vector<std::string> after;
  } cases[] = {
      {"", {"Me@x.com"}},
      {"Me@x.com", {"Me@x.com"}},                // already there: nothing added
      {"me@x.com", {"Me@x.com", "me@x.com"}},    // another case is another entry
      {"Me@x.com ", {"Me@x.com", "Me@x.com "}},  // compared exactly
      {"new@y.org", {"Me@x.com", "new@y.org"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    testing::MachineOptions options;
    options.name = "m" + std::to_string(n++);
    auto& m = Machine(options);
    auto& form = Loaded(m, {"Me@x.com"});
    form.NewMail.SetText(c.text);
    // The default button is AddButton, so this stands in for pressing Enter.
    form.DefaultButton()->Click();  // Enter
    EXPECT_EQ(form.MyMails.Items(), c.after);
    EXPECT_EQ(form.NewMail.Text(), "");
    // Focus goes back to the text box only when something was typed.
    if (*c.text) {
      EXPECT_EQ(form.FocusedControl(), &form.NewMail);
    }
    EXPECT_TRUE(m.MessagesShown().empty());
  }
}

TEST_F(MyMailsTest, Removing) {
  auto& m = Machine();
  auto& form = Loaded(m, {"a@x", "b@x", "c@x"});
  // With nothing selected, Remove does nothing. After a removal the selection returns to -1, so a
  // second click removes nothing either.
  ASSERT_EQ(form.MyMails.ListIndex(), -1);
  form.RemoveButton.Click();
  EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"a@x", "b@x", "c@x"}));
  form.MyMails.SetListIndex(1);
  form.RemoveButton.Click();
  EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"a@x", "c@x"}));
  EXPECT_EQ(form.MyMails.ListIndex(), -1);
  form.RemoveButton.Click();
  EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"a@x", "c@x"}));
}

// An emptied list is stored as "". A restart then treats it as a list already set, so no
// first-start message is shown.
TEST_F(MyMailsTest, OkWithAnEmptyListStoresTheEmptyText) {
  auto& m = Machine();
  auto& form = Loaded(m, {"a@x"});
  form.MyMails.SetListIndex(0);
  form.RemoveButton.Click();
  form.Accept.Click();
  EXPECT_EQ(m.Setting("MyMails"), "");
  m.Restart();
  m.Start();
  EXPECT_EQ(m.user.Problems(), "") << "no first-start message";
  EXPECT_TRUE(m.MessagesShown().empty());
}

// Cancel leaves the stored text alone, but the list in force keeps the edits: "b@x" counts as the
// user's own address and "a@x" no longer does, until the add-in ends.
TEST_F(MyMailsTest, CancelKeepsTheStoredListButNotTheListInForce) {
  auto& m = Machine();
  auto& form = Loaded(m, {"a@x"});
  form.Show(false);
  form.NewMail.SetText("b@x");
  form.AddButton.Click();
  form.MyMails.SetListIndex(0);
  form.RemoveButton.Click();
  form.Cancel.Click();
  EXPECT_FALSE(form.IsVisible());
  EXPECT_TRUE(m.ctx->Form<AdvSettings>().IsVisible());
  EXPECT_EQ(m.Setting("MyMails"), StoredMyMails({"a@x"}));
  EXPECT_TRUE(Is_MyMail(*m.ctx, "b@x"));
  EXPECT_FALSE(Is_MyMail(*m.ctx, "a@x"));
}

// During the first run, neither button brings the options window back.
TEST_F(MyMailsTest, ClosingDuringTheFirstRunDoesNotBringTheOptionsBack) {
  for (const char* button : {"OK", "Cancel"}) {
    testing::MachineOptions options;
    options.name = button;
    auto& m = Machine(options);
    auto& form = Loaded(m, {"a@x"});
    form.FirstRun = true;
    form.Show(false);
    form.FindButton(button)->Click();
    EXPECT_FALSE(form.IsVisible()) << button;
    EXPECT_FALSE(m.ctx->Form<AdvSettings>().IsVisible()) << button;
  }
}

TEST_F(MyMailsTest, TheEndOfTheWindowShowsTheOptionsUnlessFirstRun) {
  for (bool firstRun : {false, true}) {
    testing::MachineOptions options;
    options.name = firstRun ? "first" : "later";
    auto& m = Machine(options);
    auto& form = Loaded(m, {"a@x"});
    form.FirstRun = firstRun;
    // Dropping the form ends the window in the same way closing does, so the options window is
    // shown only when FirstRun is false.
    m.ctx->DropForm<frmMyMails>();
    EXPECT_EQ(m.ctx->Form<AdvSettings>().IsVisible(), !firstRun);
  }
}

TEST_F(MyMailsTest, ALoadStartsFromTheStoredList) {
  auto& m = Machine();
  auto& form = Loaded(m, {"a@x"});
  form.NewMail.SetText("typed");
  form.MyMails.AddItem("unsaved@x");
  // Unload and Load throw away typed text and unsaved entries; the list is read again from the
  // stored setting.
  form.Unload();
  form.Load();
  EXPECT_EQ(form.MyMails.Items(), (std::vector<std::string>{"a@x"}));
  EXPECT_EQ(form.NewMail.Text(), "");
}

}  // namespace
}  // namespace plexisync
