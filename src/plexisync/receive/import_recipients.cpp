// The recipients block and the deleted lines of an update mail.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/receive/receive_journal.hpp"
#include "plexisync/receive/receive_mail.hpp"
#include "plexisync/storage/paths.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/wire/update_text.hpp"

namespace plexisync {

void CReceiveMail::ImportRecipients() {
  try {
    [&] {
    if (!LocalFolder || !Sender) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    const std::string folderId = LocalFolder->EntryID();

    // 1. The sender is a member unless the address is one of this user's.
    std::vector<RecipientEntry> pending;
    if (!Sender->Email.empty() && !Is_MyMail(ctx_, Sender->Email)) pending.push_back({Sender->Email, Sender->Name});

    // 2. The block; only the text before the first record holds it, and it
    // is read whole before anything is written (a block without its end,
    // or beyond the bounds, is refused).
    bool hasBlock = false;
    std::vector<RecipientEntry> block = ReadRecipientsBlock(SplitUpdateText(Text).head, hasBlock);
    if (!hasBlock) return;

    // 3. The addresses of the block's entries.
    for (RecipientEntry& entry : block) {
      if (platform::Trim(entry.address).empty() || Is_MyMail(ctx_, entry.address)) continue;
      pending.push_back(std::move(entry));
    }
    // Where each address stands in the pending list, in list order; an
    // entry matched by an existing member is taken out.
    std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < pending.size(); ++i) positions[pending[i].address].push_back(i);
    std::vector<bool> taken(pending.size(), false);

    // 4. Existing members: enabled when listed (or the sender), else
    // disabled; all of them in one key-store write.
    CRegistry& reg = ctx_.reg();
    reg.Transact([&] {
      for (const Member& member : ReadMembers(ctx_, folderId)) {
        bool listed = false;
        if (auto found = positions.find(member.email.value_or("")); found != positions.end()) {
          for (const std::size_t i : found->second) {
            if (taken[i]) continue;
            taken[i] = listed = true;
            break;
          }
        }
        if (!SetMemberEnabled(ctx_, folderId, member.id, listed)) {
          throw AddinError(kErrComponentFailure, "The member " + member.id + " of the folder was not switched " +
                                                     (listed ? "on" : "off"));
        }
      }
    });

    // 5. New members: a contact of the default Contacts folder with that
    // address, or a new unread one. The folder is walked once into an
    // index by address (the first contact with it, in folder order).
    if (std::find(taken.begin(), taken.end(), false) == taken.end()) return;
    auto contacts = ctx_.app().Session()->GetDefaultFolder(host::kFolderContacts);
    std::unordered_map<std::string, std::shared_ptr<host::ContactItem>> byAddress;
    {
      auto items = ContactItems(contacts);
      auto safe = ctx_.app().CreateSafeContactItem();
      const int count = items->Count();
      for (int i = 1; i <= count; ++i) {
        auto contact = std::dynamic_pointer_cast<host::ContactItem>(items->Item(i));
        if (!contact) continue;
        safe->SetItem(contact);
        byAddress.emplace(safe->Email1Address(), contact);
      }
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (taken[i]) continue;
      const std::string& address = pending[i].address;
      // The sender's contact is the one the sender was identified by (its
      // stored address may carry blanks that an exact comparison misses).
      if (address == Sender->Email && !Sender->entryID.empty()) {
        std::shared_ptr<host::ContactItem> contact;
        PassOver([&] {
          contact = std::dynamic_pointer_cast<host::ContactItem>(ctx_.app().Session()->GetItemFromID(Sender->entryID));
        });
        if (contact) {
          Update_Entry(ctx_, folderId, contact->EntryID(), contact->FullName(), true, address);
          continue;
        }
      }
      if (auto known = byAddress.find(address); known != byAddress.end()) {
        Update_Entry(ctx_, folderId, known->second->EntryID(), known->second->FullName(), true, address);
        continue;
      }
      auto contact = std::dynamic_pointer_cast<host::ContactItem>(contacts->Items()->Add("IPM.Contact"));
      if (!contact) throw AddinError(kErrObjectNotSet, "The new contact is not a contact item");
      contact->SetEmail1Address(address);
      // The sender's own name, or the one its entry in the block gives.
      contact->SetFullName(address == Sender->Email ? Sender->Name : pending[i].name);
      contact->Save();
      contact->SetUnRead(true);
      Update_Entry(ctx_, folderId, contact->EntryID(), contact->FullName(), true, address);
      byAddress.emplace(address, contact);
    }
    }();
  } catch (...) {
    BlockFailure("CReceiveMail_ImportRecipients", "");
  }
}

void CReceiveMail::ImportDeleted() {
  try {
    if (!LocalFolder || !Sender) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    if (DeleteAnswer == 0) DeleteAnswer = kAnswerYes;
    const std::string folderId = LocalFolder->EntryID();
    // Deleted lines count only before the first record: a look-alike inside
    // a contact's value deletes nothing.
    const std::vector<std::string> corrIds = DeletedCorrIds(SplitUpdateText(Text).head);
    // A mail finished by a later run starts at the line it was at; the
    // lines before it are done.
    const int first = Journal ? Journal->deleteNext : 0;
    for (int line = first; line < static_cast<int>(corrIds.size()); ++line) {
      BlockPosition = line;
      const std::string& corrId = corrIds[static_cast<std::size_t>(line)];
      const std::string localId = Get_LocalID(ctx_, folderId, corrId);
      if (localId.empty()) continue;
      std::shared_ptr<host::ContactItem> contact;
      PassOver([&] {
        contact = std::dynamic_pointer_cast<host::ContactItem>(ctx_.app().Session()->GetItemFromID(localId));
      });
      if (!contact) continue;
      const int position = ReceiveJournal::Position(ReceiveJournal::kDeletedDone, line);
      const bool answered = Journal && Journal->askedAt == position;
      if (!answered && (DeleteAnswer == kAnswerYes || DeleteAnswer == kAnswerNo)) {
        DeleteAnswer = AskKlausimas(ctx_, "Contact '" + contact->FullName() + "' was removed from shared '" +
                                              LocalFolder->Name() + "' folder. Do you want to delete this contact?");
        // The answer is kept before it is acted on: it is not asked again.
        if (Journal) Journal->askedAt = position;
        KeepAnswer(position, ReceiveJournal::kDeletedDone, line);
      }
      // Out of the list either way: a contact that is kept goes back to the
      // group as a new one with the next send of this copy.
      ctx_.reg().DeleteValue(ListKeyPath(ctx_, folderId), localId);
      if (DeleteAnswer == kAnswerYes || DeleteAnswer == kAnswerYesToAll) {
        Delete_Contact(ctx_, contact, Sender->LastUpdate);
      }
    }
  } catch (...) {
    BlockFailure("CReceiveMail_ImportDeleted", "");
  }
}

}  // namespace plexisync
