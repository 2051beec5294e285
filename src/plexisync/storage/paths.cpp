/*
 * Checks, splits and walks "$/$"-separated folder paths through the client's folders, and removes
 * contacts and processed mails. TakeFirstName consumes a path one name at a time over a
 * string_view, and CheckFolderPath, Extract_Folder and Set_Folder all use it. Set_Folder checks
 * the whole path first, then picks the store by the first name, then descends, making contacts
 * folders when asked. Delete_Contact uses Set_Folder to find the safety folder and Remove_CorrID
 * to drop the contact's mapping entry. CheckFolderPath throws; Purge_Item ignores failures; the
 * rest log through Protect or ProtectOr under their own names.
 */
#include "plexisync/storage/paths.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/storage/sharing_db.hpp"

namespace plexisync {
namespace {

// The subfolder of `parent` whose name equals `name` exactly (the client's
// own lookup by name ignores case); nullptr when there is none.
std::shared_ptr<host::Folder> ChildNamed(host::Folders& folders, const std::string& name) {
  // Items are numbered from 1, so the loop runs from 1 to Count inclusive.
  const int count = folders.Count();
  for (int i = 1; i <= count; ++i) {
    auto folder = folders.Item(i);
    if (folder->Name() == name) return folder;
  }
  return nullptr;
}

// Takes the first name off the path, as Extract_Folder does, without
// copying the rest: walking a long hostile path stays linear.
std::string_view TakeFirstName(std::string_view& rest) {
  // "A$/$B$/$" gives "A" and leaves "B$/$"; "B" alone gives "B" and leaves "".
  const std::string_view separator = kPathSeparator;
  const std::size_t pos = rest.find(separator);
  const std::string_view name = pos == std::string_view::npos ? rest : rest.substr(0, pos);
  rest.remove_prefix(name.size());
  // Only one separator is dropped, so "A$/$$/$B" yields an empty second name, which
  // CheckFolderPath refuses.
  if (rest.substr(0, separator.size()) == separator) rest.remove_prefix(separator.size());
  return name;
}

}  // namespace

void CheckFolderPath(const std::string& path) {
  std::string_view rest = path;
  if (rest.empty() || rest == kPathSeparator) return;
  std::size_t levels = 0;
  // A lone trailing separator ends the walk, so "A$/$" counts as one level.
  while (!rest.empty() && rest != kPathSeparator) {
    const std::string_view name = TakeFirstName(rest);
    // Levels are counted before the name is examined, so a 33rd name is refused even when it is
    // valid.
    if (++levels > kMaxPathLevels) {
      throw AddinError(kErrInvalidCall, "The folder path has more than " + std::to_string(kMaxPathLevels) +
                                            " levels; no folder is looked for or made");
    }
    // Messages show at most the first 40 bytes of the name, with "..." marking the cut.
    const std::string shown = "'" + std::string(name.substr(0, 40)) + (name.size() > 40 ? "...'" : "'");
    if (name.empty()) {
      throw AddinError(kErrInvalidCall, "The folder path has an empty folder name at level " +
                                            std::to_string(levels) + "; no folder is looked for or made");
    }
    if (platform::CharacterCount(name) > kMaxFolderNameLength) {
      throw AddinError(kErrInvalidCall, "The folder name " + shown + " at level " + std::to_string(levels) +
                                            " is longer than " + std::to_string(kMaxFolderNameLength) +
                                            " characters; no folder is looked for or made");
    }
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      // Bytes below 0x20 (NUL included) and 0x7F are refused; bytes of 0x80 and above pass, so
      // multibyte text is untouched.
      if (u < 0x20 || u == 0x7F) {
        throw AddinError(kErrInvalidCall, "The folder name at level " + std::to_string(levels) +
                                              " holds the control character " + std::to_string(u) +
                                              "; no folder is looked for or made");
      }
    }
  }
}

std::string Extract_Folder(Context& ctx, std::string& path) {
  return ProtectOr(ctx, "Extract_Folder", std::string(), [&] {
    std::string_view rest = path;
    std::string name(TakeFirstName(rest));
    // `rest` views the buffer of `path`, so the name is copied on the previous line before `path`
    // is reassigned.
    path = std::string(rest);
    return name;
  });
}

std::shared_ptr<host::Folder> Set_Folder(Context& ctx, const std::string& path, bool create, bool& found) {
  return ProtectOr(ctx, "Set_Folder", std::shared_ptr<host::Folder>(), [&]() -> std::shared_ptr<host::Folder> {
    // A path from a mail is checked whole before any folder is looked up.
    CheckFolderPath(path);
    auto session = ctx.app().Session();
    std::string_view rest = path;
    if (rest.empty() || rest == kPathSeparator) {
      auto contacts = session->GetDefaultFolder(host::kFolderContacts);
      found = true;
      return contacts;
    }
    // The store: the open one whose top folder has the first name, else the
    // default store (the sender's store may be named differently).
    std::string name(TakeFirstName(rest));
    // The first name is matched against the session's top folders, one per open store.
    auto current = ChildNamed(*session->Folders(), name);
    if (!current) {
      // If the default contacts folder's parent is not a Folder, the cast gives null and the next
      // line throws.
      current = std::dynamic_pointer_cast<host::Folder>(session->GetDefaultFolder(host::kFolderContacts)->Parent());
      if (!current) throw AddinError(kErrInvalidCall, "The default contacts folder has no top folder");
    }
    while (!rest.empty() && rest != kPathSeparator) {
      name = TakeFirstName(rest);
      auto subfolders = current->Folders();
      auto next = ChildNamed(*subfolders, name);
      if (!next) {
        // Without `create`, the walk stops at the first missing level.
        if (!create) {
          found = false;
          return nullptr;
        }
        // The new contacts folder becomes `current`, so any deeper levels are made inside it.
        next = subfolders->Add(name, host::kFolderTypeContacts);
      }
      current = std::move(next);
    }
    found = true;
    return current;
  });
}

void Delete_Contact(Context& ctx, const std::shared_ptr<host::Item>& contact, const platform::DateTime& reference) {
  Protect(ctx, "Delete_Contact", [&] {
    if (!contact) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    std::string folderId;
    // If the parent cannot be read, `folderId` stays empty and Remove_CorrID is skipped.
    PassOver([&] { folderId = contact->Parent()->EntryID(); });
    // The id and time are read before Move or Delete, because the item is not used after that.
    const std::string localId = contact->EntryID();
    const platform::DateTime modified = contact->LastModificationTime();
    // A contact modified exactly at `reference` also counts as changed and is kept.
    if (modified >= reference) {
      // Changed here since the reference moment: keep the user's work.
      bool found = false;
      auto safety = Set_Folder(ctx, kSafetyFolderPath, true, found);
      // Set_Folder gives nullptr when it fails and logs it; the contact is then deleted instead.
      if (safety) {
        contact->Move(safety);
      } else {
        contact->Delete();
      }
      if (!folderId.empty()) Remove_CorrID(ctx, folderId, localId);
    } else {
      contact->Delete();
      if (!folderId.empty()) Remove_CorrID(ctx, folderId, localId);
      // The deletion leaves a copy among the deleted items: remove it too.
      PassOver([&] {
        // After the delete, a lookup by the old id finds the copy among the deleted items, if one
        // exists.
        if (auto left = ctx.app().Session()->GetItemFromID(localId)) left->Delete();
      });
    }
  });
}

void Purge_Item(Context& ctx, const std::shared_ptr<host::Item>& mail) {
  // A null mail does nothing.
  if (!mail) return;
  std::string entryId;
  PassOver([&] { entryId = mail->EntryID(); });
  // Each step runs on its own PassOver, so a failed delete still tries the lookup in the deleted
  // items.
  PassOver([&] { mail->Delete(); });
  PassOver([&] {
    if (auto left = ctx.app().Session()->GetItemFromID(entryId)) left->Delete();
  });
}

}  // namespace plexisync
