#include "plexisync/share/send_commands.hpp"

#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/forms/product.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/send/safe_send.hpp"
#include "plexisync/send/update_mail.hpp"
#include "plexisync/share/confirm_update.hpp"
#include "plexisync/share/main_form.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/transfer/export_file.hpp"

namespace plexisync {

namespace {

void RequireFolder(const std::shared_ptr<host::Folder>& folder) {
  if (!folder) throw host::HostError("Object variable not set: no folder");
}

// Asks before a send of every contact of the folder; true when the person
// answered "Yes" (their check box then decides this and later sends).
bool ConfirmFullSend(Context& ctx, const host::Folder& folder) {
  ConfirmUpdate question(ctx);
  question.Label2.SetCaption("You are about to send ALL your contacts in " + std::string("\"") + folder.Name() +
                             "\"" + " folder. To send only updated contact items, select the checkbox below.");
  question.Show(true);
  const int cancelled = question.Cancelled;
  question.Unload();
  return cancelled == 0;
}

// Tells the person once that the folder's update did not go, notes it for
// the program and the window, and logs it.
void UpdateNotSent(Context& ctx, const host::Folder& folder, const std::string& reason) {
  const std::string name = folder.Name();
  NoteUnsentUpdate(ctx, UnsentUpdate{folder.EntryID(), name, "the update was not sent: " + reason});
  Append_error_record(ctx, "The update of the folder '" + name + "' was not sent: " + reason, "Update_Folder", "");
  ctx.svc.user.MessageBox("The update of the folder '" + name + "' could not be sent: " + reason +
                              "\r\n\r\nNothing of it counts as sent: the next Update sends the same changes again.",
                          kProductTitle, platform::MsgBoxButtons::Ok, platform::MsgBoxIcon::Exclamation);
}

// Tells the person once of the contacts too large for any mail, by name,
// notes them for the program and the window, and logs them. They stay out
// of the folder's list, so every send takes them up again until they fit.
void ContactsLeftOut(Context& ctx, const host::Folder& folder, const CUpdateMail& update) {
  std::string names;
  for (const auto& o : update.OversizedContacts()) {
    names += (names.empty() ? "'" : ", '") + o.name + "' (" + std::to_string(o.recordBytes) + " bytes)";
  }
  const std::string what = (update.OversizedContacts().size() == 1 ? "the contact " : "the contacts ") + names +
                           " did not go: a mail may carry " + std::to_string(update.PartBudget()) +
                           " bytes of contacts";
  NoteUnsentUpdate(ctx, UnsentUpdate{folder.EntryID(), folder.Name(), what});
  Append_error_record(ctx, "Update of the folder '" + folder.Name() + "': " + what, "Update_Folder", "");
  ctx.svc.user.MessageBox("Updating the folder '" + folder.Name() + "': " + what +
                              ".\r\n\r\nEverything else went. Make them smaller (a shorter note, a smaller "
                              "picture): the next Update sends them then.",
                          kProductTitle, platform::MsgBoxButtons::Ok, platform::MsgBoxIcon::Exclamation);
}

}  // namespace

void Share_click(Context& ctx, const std::shared_ptr<host::Folder>& folder) {
  Protect(ctx, "Share_click", [&] {
    RequireFolder(folder);
    if (ContactItems(folder)->Count() < 1) {
      ctx.svc.user.MessageBox("No contact items in selected folder!", kProductTitle, platform::MsgBoxButtons::Ok,
                              platform::MsgBoxIcon::Information);
      return;
    }
    auto& wizard = ctx.Form<MainForm>();
    wizard.ShareFolder = folder;
    wizard.Paleisk();
  });
}

void Update_Click(Context& ctx, const std::shared_ptr<host::Folder>& folder) {
  Protect(ctx, "Update_Click", [&] {
    Update_Folder(ctx, folder, true);
    Progress(ctx).Hide();
  });
}

void Update_All_Click(Context& ctx, bool showProgress) {
  Protect(ctx, "Update_Click", [&] {
    CRegistry& reg = ctx.reg();
    const std::string updateable = ctx.RegKey + kUpdateableKey;
    const std::vector<std::string> folderIds = reg.GetAllValueNames(updateable);
    const int n = static_cast<int>(folderIds.size());
    auto& progress = Progress(ctx);
    auto& bar = progress.TheBar();
    if (showProgress && n >= 1) {
      bar.SetMax(n);
      bar.SetValue(0);
      progress.Message().SetCaption("Updating ALL folders. Please be patient...");
      progress.Show(false);
    }
    auto session = ctx.app().Session();
    for (const auto& folderId : folderIds) {
      // One folder's failure is logged and the others go on.
      Protect(ctx, "Update_Click", [&] {
        std::shared_ptr<host::Folder> folder;
        try {
          folder = session->GetFolderFromID(folderId);
        } catch (const host::NotFoundError&) {
          // The folder no longer exists: it has nothing more to send. A
          // folder that is only out of reach (its store is not open) fails
          // below instead and keeps its entry.
          reg.DeleteValue(updateable, folderId);
          return;
        }
        if (reg.GetString(updateable, folderId, "2") == "1") Update_Folder(ctx, folder, false);
      });
      if (showProgress && bar.Value() < bar.Max()) bar.SetValue(bar.Value() + 1);
    }
    if (showProgress) progress.Hide();
  });
}

void Update_Folder(Context& ctx, const std::shared_ptr<host::Folder>& folder, bool showProgress) {
  std::string step;
  Protect(
      ctx, "Update_Folder",
      [&] {
        RequireFolder(folder);
        if (!OptionsInForce(ctx).SendUpdated && !ConfirmFullSend(ctx, *folder)) return;

        step = "Step 1 completed";
        CUpdateMail update(ctx);
        update.PB = showProgress;
        step = "Step 2 completed";
        update.CreateUpdateMail(folder);
        step = "Step 3 completed";
        update.HandOverMails();
        step = "Step 4 completed";
        ExportToFile(ctx, update);
        step = "Step 5 completed";
        // The mails go out with one send/receive; only what left the Outbox
        // counts as sent.
        if (update.Waiting()) {
          ctx.SendReceive();
          const std::string unsent = update.Settle();
          if (unsent.empty()) {
            ForgetUnsentUpdate(ctx, folder->EntryID());
          } else {
            UpdateNotSent(ctx, *folder, unsent);
          }
        }
        if (!update.OversizedContacts().empty()) ContactsLeftOut(ctx, *folder, update);
        update.SetLastUpdates();
        step = "Step 6 completed";
      },
      &step);
}

}  // namespace plexisync
