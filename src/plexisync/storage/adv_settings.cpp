/*
 * Builds the advanced-settings window and keeps its controls tied to the options in force. The
 * constructor creates every control, fills the threshold and GMT lists, and wires each option
 * control to KeepInForce. A click on the loaded default instance therefore pushes ShownOptions
 * into the options in force at once. OnLoad and Cancel_Click call Load_Checkboxes on this form,
 * and Accept_Click calls Obtain_Checkboxes. The settings buttons run through Protect under their
 * own log names, and the three action buttons run through PassOver.
 */
#include "plexisync/storage/adv_settings.hpp"

#include <string>

#include "host/object_model.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/storage/my_mails.hpp"
#include "plexisync/storage/repair.hpp"

namespace plexisync {

namespace {

// "-12:00" ... "-1:00", "0:00", "+1:00" ... "+12:00".
std::string GmtItem(int position) {
  // Position 0 gives hours -12, 12 gives zero and 24 gives +12; for example, position 14 is hours
  // 2, written "+2:00", and position 3 is hours -9, written "-9:00".
  const int hours = position - 12;
  if (hours == 0) return "0:00";
  // The sign is written separately and the number is printed from the absolute value, so a
  // negative offset never gets a doubled minus.
  return (hours < 0 ? "-" : "+") + std::to_string(hours < 0 ? -hours : hours) + ":00";
}

}  // namespace

std::string RepairKeptMessage(std::size_t kept) {
  // Singular and plural follow kept: 1 gives "1 entry ... It was kept", and 3 gives "3 entries ...
  // They were kept".
  const std::string count = kept == 1 ? "1 entry" : std::to_string(kept) + " entries";
  return "The database was updated, but " + count +
         " could not be checked, because the folder or contact could not be reached (for example, a "
         "personal folders file that is not open). " +
         (kept == 1 ? "It was kept" : "They were kept") +
         "; the error log names them. Open the folders and update the database again to check them.";
}

AdvSettings::AdvSettings(Context& ctx)
    : Form("AdvSettings", "Plexisync - Advanced Settings"),
      SendUpdated(Add<platform::CheckBox>("SendUpdated", "Send only updated items")),
      DontSendComments(Add<platform::CheckBox>("DontSendComments", "Do not send my comments")),
      DontReceive(Add<platform::CheckBox>("DontReceive", "Do not receive any updates from other members")),
      AutoUpdate(Add<platform::CheckBox>("AutoUpdate", "Send contacts updates on send/receive")),
      Export(Add<platform::CheckBox>("Export", "Export contacts to a file if there are more than")),
      Kiek(Add<platform::ComboBox>("Kiek")),
      Label1(Add<platform::Label>("Label1", "to be sent")),
      GMT(Add<platform::ComboBox>("GMT")),
      Label2(Add<platform::Label>("Label2", "GMT difference")),
      Frame1(Add<platform::Frame>("Frame1", "General Settings")),
      Frame2(Add<platform::Frame>("Frame2", "Import/Export Settings")),
      ManageMails(Add<platform::Button>("ManageMails", "Edit My E-mail Addresses")),
      Repair(Add<platform::Button>("Repair", "Update and repair database")),
      ManualImport(Add<platform::Button>("ManualImport", "Import...")),
      Accept(Add<platform::Button>("Accept", "OK")),
      Cancel(Add<platform::Button>("Cancel", "Cancel")),
      ctx_(ctx) {
  Export.SetToolTip("Unchecking may cause some outgoing Emails to be VERY large");
  Frame1.SetToolTip("Uncheck to send ALL contacts of the folder");
  Repair.SetToolTip("Removes obsolete entries from database");
  ManualImport.SetToolTip("Imports contacts from a .pst file to a chosen folder");

  // Kiek stores the list position, not the number: "1000" is position 2.
  for (const char* item : {"200", "500", "1000", "3000", "5000"}) Kiek.AddItem(item);
  // Twenty-five entries, positions 0 to 24, so the stored GMT position minus 12 is the hour
  // offset.
  for (int position = 0; position <= 24; ++position) GMT.AddItem(GmtItem(position));

  Frame1.AddChild("GMT");
  Frame1.AddChild("Label2");
  Frame2.AddChild("ManualImport");
  Frame2.AddChild("Label1");

  Accept.onClick = [this] { Accept_Click(); };
  Cancel.onClick = [this] { Cancel_Click(); };
  // Export both puts the shown options in force and enables or disables Kiek to match its new
  // check state.
  Export.onClick = [this] {
    KeepInForce();
    Export_Click();
  };
  // These four, like Kiek and GMT below, only refresh the options in force.
  for (platform::CheckBox* box : {&SendUpdated, &DontSendComments, &DontReceive, &AutoUpdate}) {
    box->onClick = [this] { KeepInForce(); };
  }
  Kiek.onClick = [this] { KeepInForce(); };
  GMT.onClick = [this] { KeepInForce(); };
  ManageMails.onClick = [this] { ManageMails_Click(); };
  Repair.onClick = [this] { Repair_Click(); };
  ManualImport.onClick = [this] { ManualImport_Click(); };
}

void AdvSettings::OnLoad() { Load_Checkboxes(ctx_, *this); }

// Only the default instance releases the options in force; another AdvSettings object closing
// leaves them alone.
void AdvSettings::OnTerminate() {
  if (InForce()) ForgetOptionsInForce(ctx_);
}

// HasForm is asked first, so the address comparison runs only when a default instance exists; any
// second AdvSettings object is never in force.
bool AdvSettings::InForce() const { return ctx_.HasForm<AdvSettings>() && &ctx_.Form<AdvSettings>() == this; }

void AdvSettings::KeepInForce() {
  // IsLoaded keeps changes made to the controls of an unloaded window from taking effect.
  if (IsLoaded() && InForce()) SetOptionsInForce(ctx_, ShownOptions());
}

std::vector<AdvSettings::OptionControl> AdvSettings::OptionControls() {
  // Seven entries, each setting exactly one of check or list; the order differs from the
  // declarations (Export precedes Kiek, and AutoUpdate follows it).
  return {
      {kSendUpdatedSetting, &SendUpdated, nullptr}, {kDontSendCommentsSetting, &DontSendComments, nullptr},
      {kDontReceiveSetting, &DontReceive, nullptr}, {kExportSetting, &Export, nullptr},
      {kKiekSetting, nullptr, &Kiek},               {kAutoUpdateSetting, &AutoUpdate, nullptr},
      {kGmtSetting, nullptr, &GMT},
  };
}

Options AdvSettings::ShownOptions() const {
  Options o;
  // A check box value other than 1 reads as false.
  o.SendUpdated = SendUpdated.Value() == 1;
  o.DontSendComments = DontSendComments.Value() == 1;
  o.DontReceive = DontReceive.Value() == 1;
  o.Export = Export.Value() == 1;
  o.AutoUpdate = AutoUpdate.Value() == 1;
  // Positions, not texts: GMT "+2:00" yields 14, and Kiek "200" yields 0.
  o.Kiek = Kiek.ListIndex();
  o.GMT = GMT.ListIndex();
  return o;
}

void AdvSettings::ShowOptions(const Options& o, bool complete) {
  SendUpdated.SetValue(o.SendUpdated ? 1 : 0);
  DontSendComments.SetValue(o.DontSendComments ? 1 : 0);
  DontReceive.SetValue(o.DontReceive ? 1 : 0);
  Export.SetValue(o.Export ? 1 : 0);
  AutoUpdate.SetValue(o.AutoUpdate ? 1 : 0);
  Kiek.SetListIndex(o.Kiek);
  // With complete false, Kiek keeps its enabled state even when Export has just changed.
  if (complete) Kiek.SetEnabled(Export.Checked());
  GMT.SetListIndex(o.GMT);
  // Ends by putting the newly shown options in force when this is the loaded default instance.
  KeepInForce();
}

void AdvSettings::Accept_Click() {
  Protect(ctx_, "AdvSet_AcceptClick", [&] {
    // Hide keeps the form loaded, so the controls just read stay the options in force.
    Obtain_Checkboxes(ctx_, *this);
    Hide();
  });
}

void AdvSettings::Cancel_Click() {
  Protect(ctx_, "AdvSet_CancelClick", [&] {
    // The controls are reset before hiding, so the next showing starts from what Load_Checkboxes
    // put there.
    Load_Checkboxes(ctx_, *this);
    Hide();
  });
}

void AdvSettings::Export_Click() {
  Protect(ctx_, "AdvSet_ExportClick", [&] { Kiek.SetEnabled(Export.Checked()); });
}

void AdvSettings::ManageMails_Click() {
  // The options window hides first; frmMyMails shows it again from its OK or Cancel handler unless
  // FirstRun is set.
  PassOver([&] {
    Hide();
    ctx_.Form<frmMyMails>().Show(true);
  });
}

void AdvSettings::Repair_Click() {
  // The repair logs its own failures; no success message follows one.
  PassOver([&] {
    std::size_t kept = 0;
    // kept is filled by Repair_Database as an out value; only a true result leads to a message.
    if (!Repair_Database(ctx_, &kept)) return;
    if (kept == 0) {
      ctx_.svc.user.MessageBox("Update successful!", "Plexisync", platform::MsgBoxButtons::Ok,
                               platform::MsgBoxIcon::Information);
      return;
    }
    // Not a plain success: some entries could not be checked, and the
    // person is the one who can bring their folders back within reach.
    ctx_.svc.user.MessageBox(RepairKeptMessage(kept), "Plexisync", platform::MsgBoxButtons::Ok,
                             platform::MsgBoxIcon::Exclamation);
  });
}

void AdvSettings::ManualImport_Click() {
  PassOver([&] {
    // A null result, as when nothing is picked, ends the action with no message.
    auto folder = ctx_.app().Session()->PickFolder();
    if (!folder) return;
    // Only a folder whose default item type is contacts goes on to the import.
    if (folder->DefaultItemType() != host::kContactItem) {
      ctx_.svc.user.MessageBox("You must select contacts folder!", "Plexisync", platform::MsgBoxButtons::Ok);
      return;
    }
    // Without an Import_file hook, a valid pick does nothing further.
    if (ctx_.Import_file) {
      auto import = ctx_.Import_file;  // the hook may be replaced while it runs
      import(folder);
    }
  });
}

}  // namespace plexisync
