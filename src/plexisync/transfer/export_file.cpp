#include "plexisync/transfer/export_file.hpp"

#include <memory>
#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/forms/pictures.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/send/safe_send.hpp"
#include "plexisync/send/update_mail.hpp"
#include "plexisync/storage/corr_id_source.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/wire/update_text.hpp"

namespace plexisync {

namespace {

const char* const kExportFolder = "Temp";
const char* const kExportMark = "Plexisync";
const char* const kDeletedItems = "Deleted Items";

// An earlier export into the same file: its "Temp" goes, and so does
// whatever its deletion left among the deleted items. Each step that fails
// is passed over.
void CleanUpEarlierExport(const std::shared_ptr<host::Folder>& root) {
  PassOver([&] { root->Folders()->Item(kExportFolder)->Delete(); });
  PassOver([&] {
    auto deleted = root->Folders()->Item(kDeletedItems)->Folders();
    for (int i = deleted->Count(); i >= 1; --i) {
      PassOver([&] { deleted->Item(i)->Delete(); });
    }
  });
}

// Removes an item for good: the first delete moves it among the deleted
// items of its store, the second removes it from there.
void Discard(const std::shared_ptr<host::Item>& item) {
  PassOver([&] {
    item->Delete();
    item->Delete();
  });
}

}  // namespace

void ExportToFile(Context& ctx, CUpdateMail& update) {
  const std::shared_ptr<host::MailItem> importMail = update.ImportMail();
  if (!importMail) return;
  const std::shared_ptr<host::Folder>& tF = update.Folder();
  ProgressForm* progress = update.PB ? &Progress(ctx) : nullptr;
  if (progress) {
    progress->Message().SetCaption("Exporting to a file...");
    progress->TheBar().SetValue(0);
  }
  ctx.DoEvents();
  const bool dontSendComments = StoredDontSendComments(ctx);
  auto& dialog = ctx.Form<Pictures>().DialogOpen;
  const auto session = ctx.app().Session();

  while (true) {
    dialog.SetDialogTitle("Plexisync - Exporting folder " + tF->Name() + ", enter a file name");
    dialog.SetInitDir(ctx.InstDir);
    dialog.SetFlags(4);
    dialog.SetFileName("");
    dialog.ShowSave();
    if (dialog.FileTitle().empty() || platform::Right(dialog.FileName(), 3) != "pst") {
      ctx.svc.user.MessageBox("Export cancelled", "", platform::MsgBoxButtons::Ok);
      update.ExportEnded();
      return;
    }
    const std::string fileName = dialog.FileName();

    // The file as a store: its top folder is the last of the session's.
    std::shared_ptr<host::Folder> root;
    bool alreadyOpen = false;
    try {
      const int storesBefore = session->Folders()->Count();
      session->AddStore(fileName);
      auto tops = session->Folders();
      // A file the client has open already (the person's own store, say)
      // adds no store: its folders are not to be cleaned up or written.
      alreadyOpen = tops->Count() != storesBefore + 1;
      if (!alreadyOpen) {
        root = tops->Item(tops->Count());
        if (root->Folders()->Count() == 2) CleanUpEarlierExport(root);
      }
    } catch (...) {
      Error_logger(ctx, DescribeException(std::current_exception()), "ExportToFile", "");
      if (root) PassOver([&] { session->RemoveStore(root); });
      // Nobody was told of a file: the recipients behind keep their dates.
      update.ExportEnded();
      return;
    }

    if (alreadyOpen) {
      Append_error_record(ctx, "The file " + fileName + " is open in the client already", "ExportToFile", "");
      ctx.svc.user.MessageBox("Unable to export using file name you selected.\r\nTry to export using another name.",
                               "", platform::MsgBoxButtons::Ok);
      continue;
    }

    bool exported = false;
    try {
      auto temp = root->Folders()->Add(kExportFolder, host::kFolderTypeContacts);
      auto items = ContactItems(tF);
      std::vector<std::shared_ptr<host::Item>> contacts;
      for (auto item = items->GetFirst(); item; item = items->GetNext()) contacts.push_back(std::move(item));
      if (progress) progress->TheBar().SetMax(static_cast<int>(contacts.size()));
      // Every copy's CorrID, and the identity entries of the contacts made
      // here, before anything is copied.
      CorrIdSource corrIds(ctx, update.FolderId());
      std::vector<std::string> corrIdOf;
      corrIdOf.reserve(contacts.size());
      for (const auto& contact : contacts) corrIdOf.push_back(corrIds.Get(contact->EntryID()));
      corrIds.Flush();
      for (std::size_t i = 0; i < contacts.size(); ++i) {
        const auto& contact = contacts[i];
        const std::string& corrId = corrIdOf[i];
        if (corrId.size() != kCorrIdLength) {
          // A copy the importer would take for another contact stays out.
          update.ContactLeftOut();
          Append_error_record(ctx,
                              "The contact " + contact->EntryID() + " was left out of the file: its CorrID \"" +
                                  corrId + "\" is not " + std::to_string(kCorrIdLength) + " characters long",
                              "ExportToFile", "");
        } else {
          const auto made = contact->Copy();
          const auto copy = std::dynamic_pointer_cast<host::ContactItem>(made);
          try {
            if (!copy) throw host::HostError("The copy of " + contact->EntryID() + " is not a contact");
            copy->SetUser3(corrId);
            copy->SetUser4(kExportMark);
            if (dontSendComments) copy->SetBody("");
            copy->Move(temp);
          } catch (...) {
            // The copy was made in the person's own folder: it must not stay.
            if (made) Discard(made);
            throw;
          }
        }
        if (progress) {
          auto& bar = progress->TheBar();
          if (bar.Value() < bar.Max()) bar.SetValue(bar.Value() + 1);
        }
        ctx.DoEvents();
      }
      exported = true;
    } catch (...) {
      Append_error_record(ctx, DescribeException(std::current_exception()) + " (file " + fileName + ")",
                          "ExportToFile", "");
      ctx.svc.user.MessageBox("Unable to export using file name you selected.\r\nTry to export using another name.",
                               "", platform::MsgBoxButtons::Ok);
    }

    if (!exported) {
      if (!PassOver([&] { session->RemoveStore(root); })) {
        // The file stays open in the client; another try would write into
        // it twice. The export ends without the import mail.
        Append_error_record(ctx, "The file " + fileName + " could not be closed after a failed export",
                            "ExportToFile", "");
        update.ExportEnded();
        return;
      }
      continue;
    }

    PassOver([&] { session->RemoveStore(root); });
    PassOver([&] {
      ctx.svc.user.MessageBox("Contacts were successfully exported to a file\r\n\r\n" + fileName +
                                   "\r\n\r\nIn order to use this file you must restart Outlook.",
                               "Plexisync", platform::MsgBoxButtons::Ok, platform::MsgBoxIcon::Information);
    });
    // The import mail goes out with the update's next send/receive, and
    // counts as sent once it has left the Outbox (CUpdateMail::Settle).
    bool handedOver = false;
    PassOver([&] { handedOver = Hand_Over(ctx, importMail); });
    update.ImportMailHandedOver(handedOver);
    return;
  }
}

}  // namespace plexisync
