/*
 * Drives the own-address window. OnLoad rebuilds the list from ReadMyMails, and each add or remove
 * pushes the list into the in-force addresses through KeepInForce. OK writes the list with
 * WriteMyMails; Cancel only hides. Either way, and on terminate, control goes back to the options
 * window unless FirstRun is set.
 */
#include "plexisync/storage/my_mails.hpp"

#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/settings.hpp"

namespace plexisync {

frmMyMails::frmMyMails(Context& ctx)
    : Form("frmMyMails", "Plexisync - My Email Addresses"),
      Label3(Add<platform::Label>(
          "Label3", "Please enter all your e-mail addresses you are using in any of the Outlook accounts.")),
      Label1(Add<platform::Label>("Label1", "e-mail addresses:")),
      MyMails(Add<platform::ListBox>("MyMails")),
      Label2(Add<platform::Label>("Label2", "Add new:")),
      NewMail(Add<platform::TextBox>("NewMail")),
      AddButton(Add<platform::Button>("AddButton", "Add")),
      RemoveButton(Add<platform::Button>("RemoveButton", "Remove")),
      Accept(Add<platform::Button>("Accept", "OK")),
      Cancel(Add<platform::Button>("Cancel", "Cancel")),
      ctx_(ctx) {
  AddButton.SetDefault(true);
  Cancel.SetCancel(true);
  AddButton.onClick = [this] { AddButton_Click(); };
  RemoveButton.onClick = [this] { RemoveButton_Click(); };
  Accept.onClick = [this] { Accept_Click(); };
  Cancel.onClick = [this] { Cancel_Click(); };
}

void frmMyMails::OnLoad() {
  // A load starts from empty controls, as a newly created window does.
  MyMails.Clear();
  NewMail.SetText("");
  for (const auto& address : ReadMyMails(ctx_)) MyMails.AddItem(address);
  // The freshly read list is put in force while the window is loaded.
  KeepInForce();
}

void frmMyMails::KeepInForce() {
  // Same rule as the options window: only the loaded default instance, compared by address after
  // HasForm, sets the in-force list.
  if (IsLoaded() && ctx_.HasForm<frmMyMails>() && &ctx_.Form<frmMyMails>() == this) {
    SetMyMailsInForce(ctx_, MyMails.Items());
  }
}

void frmMyMails::AddButton_Click() {
  PassOver([&] {
    const std::string text = NewMail.Text();
    // An empty text returns before NewMail is cleared or focused.
    if (text.empty()) return;
    bool known = false;
    for (const auto& entry : MyMails.Items()) {
      if (entry == text) {
        known = true;
        break;
      }
    }
    if (!known) {
      MyMails.AddItem(text);
      KeepInForce();
    }
    NewMail.SetText("");
    NewMail.SetFocus();
  });
}

void frmMyMails::RemoveButton_Click() {
  PassOver([&] {
    const int selected = MyMails.ListIndex();
    // A ListIndex below zero means no selection, so nothing is removed.
    if (selected < 0) return;
    MyMails.RemoveItem(selected);
    KeepInForce();
  });
}

void frmMyMails::Accept_Click() {
  PassOver([&] {
    WriteMyMails(ctx_, MyMails.Items());
    Hide();
    // The options window, hidden by ManageMails_Click, is shown again modeless.
    if (!FirstRun) ctx_.Form<AdvSettings>().Show(false);
  });
}

void frmMyMails::Cancel_Click() {
  PassOver([&] {
    Hide();
    if (!FirstRun) ctx_.Form<AdvSettings>().Show(false);
  });
}

void frmMyMails::OnTerminate() {
  // Only the default instance drops the in-force list; another instance closing leaves it alone.
  if (ctx_.HasForm<frmMyMails>() && &ctx_.Form<frmMyMails>() == this) ForgetMyMailsInForce(ctx_);
  PassOver([&] {
    // FirstRun, or having no options window, ends the close without showing anything.
    if (FirstRun || !ctx_.HasForm<AdvSettings>()) return;
    auto& options = ctx_.Form<AdvSettings>();
    if (options.IsLoaded()) options.Show(false);
  });
}

}  // namespace plexisync
