#pragma once
// The sharing database: what the add-in knows about each shared or
// receiving contacts folder, kept under the profile key (ctx.RegKey):
//
//   Updateable\<folder id> = "1" | "2"      the folder can (1) / cannot (2) send
//   <folder id>\mapping\<local id> = CorrID the contact's identity in the group
//   <folder id>\List\<local id> = "1"       the contacts as of the last send
//   <folder id>\Import                      present while a file import is due
//   <folder id>\Known\<local id> = "<modified>|<known since>|<state>"
//                                           contacts the members are known to have
//   <folder id>\<recipient id>\Bool, Name, eMail, LastUpdate, LastSent
//
// Every subkey of a folder key other than "mapping", "List", "Import" and
// "Known" (exact, case-sensitive) is a recipient (a member of the folder); the
// names of its values appear only here (Member).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.hpp"

namespace plexisync {

class Context;

inline constexpr const char* kUpdateableKey = "Updateable";
inline constexpr const char* kMappingKey = "mapping";
inline constexpr const char* kListKey = "List";
inline constexpr const char* kImportKey = "Import";
inline constexpr const char* kKnownKey = "Known";
// "LastUpdate" of a recipient that was never updated.
inline constexpr const char* kNeverUpdated = "1/1/1990";

// One member (recipient) of a shared folder as its key holds it: each value
// as stored, nullopt when absent. The parts of the add-in read the flag in
// two ways, named below.
struct Member {
  std::string id;                         // the recipient id: the key's name
  std::optional<std::string> flag;        // "Bool": "1" on, "0" off
  std::optional<std::string> name;        // "Name"
  std::optional<std::string> email;       // "eMail"
  std::optional<std::string> lastUpdate;  // "LastUpdate": moves on with every send
  std::optional<std::string> lastSent;    // "LastSent": when a mail last really went to them

  // On as the share wizard, the receiving side and the Update buttons take
  // it: the flag is exactly "1".
  bool IsEnabled() const { return flag.value_or("0") == "1"; }
  // The flag as a Boolean as the sending side takes it ("1", "True", ...,
  // absent: off); nullopt when the text is no flag.
  std::optional<bool> Flag() const;
  // The last time a mail really went to the member: "LastSent", or
  // "LastUpdate" for a key from before "LastSent" was kept, as
  // StoredLastUpdate reads it.
  platform::DateTime LastSentDate() const;
};

// The member's key, read in one go (nothing set when it does not exist).
// Failures reach the caller.
Member ReadMember(Context& ctx, const std::string& folderId, const std::string& memberId);
// Every member of the folder, in the key store's order; none when the
// folder has no key. Failures reach the caller.
std::vector<Member> ReadMembers(Context& ctx, const std::string& folderId);
// Switches a member on or off. False when the key store refused the write.
bool SetMemberEnabled(Context& ctx, const std::string& folderId, const std::string& memberId, bool enabled);
// Stamps a member after a send: "LastUpdate" and, when a mail really went
// to it, "LastSent" (part of the caller's transaction when there is one).
// A key without "LastSent" keeps, as its "LastSent", what LastSentDate read
// before "LastUpdate" moved (the earliest date for a new member), so that
// moving "LastUpdate" never changes when a mail last went. Failures reach
// the caller.
void StampMember(Context& ctx, const std::string& folderId, const std::string& memberId,
                 const std::string& lastUpdate, const std::optional<std::string>& lastSent);

// A stored "LastUpdate" (or "LastSent") as a date. A text that is no date
// reads as never updated (kNeverUpdated, the earliest date): nothing that
// arrives counts as older than it is, and one damaged value keeps no
// recipient out of the lists.
platform::DateTime StoredLastUpdate(const std::string& stored);

// True for the subkey names of a folder key that are not recipients.
bool IsFolderDataKey(std::string_view subkey);

// Key paths below the profile key, each without a trailing separator.
std::string FolderKeyPath(const Context& ctx, const std::string& folderId);
std::string MappingKeyPath(const Context& ctx, const std::string& folderId);
std::string ListKeyPath(const Context& ctx, const std::string& folderId);
std::string RecipientKeyPath(const Context& ctx, const std::string& folderId, const std::string& recipientId);

// Maps the local contact to the CorrID. Every failure is ignored.
void Set_CorrID(Context& ctx, const std::string& folderId, const std::string& localId, const std::string& corrId);

// The contact's CorrID, blanks around it removed. A contact without a
// mapping was made here: its own entry id becomes its CorrID and the
// identity entry is written. Logs under "Get_CorrID" and returns "".
std::string Get_CorrID(Context& ctx, const std::string& folderId, const std::string& localId);

// The local id that the CorrID maps to in the folder: the first mapping
// entry, in the key's enumeration order, whose text equals the CorrID
// exactly; "" when none does. One indexed lookup in the key store, not a
// read per entry (see sharing_db.cpp). Failures reach the caller.
std::string Get_LocalID(Context& ctx, const std::string& folderId, const std::string& corrId);

// The plain linear search Get_LocalID stands for: every mapping entry read
// in order, the first whose text (default "") equals the CorrID. One
// registry read per entry; kept as the reference that tests and the
// benchmark compare Get_LocalID with. Failures reach the caller.
std::string Get_LocalID_Linear(Context& ctx, const std::string& folderId, const std::string& corrId);

// Removes the mapping entry of the local contact (one whose text is "0" is
// left alone). Logs under "Remove_CorrID".
void Remove_CorrID(Context& ctx, const std::string& folderId, const std::string& localId);

// Drops the old local id from the folder's "List" (when it is there with
// "1") and adds the new one. Logs under "Add_List_ID".
void Add_List_ID(Context& ctx, const std::string& newLocalId, const std::string& oldLocalId,
                 const std::string& folderId);

// Stamps every enabled recipient of the folder with `stamp` ("LastSent"
// kept as StampMember keeps it). Logs under "Set_LastUpdates".
void Set_LastUpdates(Context& ctx, const std::string& folderId, const platform::DateTime& stamp);

// A contact in a state the folder's members are known to have: saved by an
// arrived update mail or an imported file, or sent in the very second a
// send read the folder. While the contact keeps that state (its
// modification time and the digest of its record, ContactStateHash), it is
// no change made here: a send takes it as changed at `knownSince` (the
// stamp the members got for it), so it goes only to members stamped before
// that, never back to those who have it, and a change made in the same
// second as the save or the read is still told apart by its state.
struct KnownContact {
  platform::DateTime modified;
  platform::DateTime knownSince;
  std::string state;
};
std::string KnownKeyPath(const Context& ctx, const std::string& folderId);
// The stored text ("<modified>|<known since>|<state>") and its reading
// (nullopt for a text that is not one).
std::string KnownText(const KnownContact& known);
std::optional<KnownContact> ReadKnownText(std::string_view text);
// Notes one (part of the caller's transaction when there is one); false
// when the key store refused it.
bool Note_Known(Context& ctx, const std::string& folderId, const std::string& localId, const KnownContact& known);

// Records or updates a recipient of the folder; addresses of the user's own
// are never recorded. An existing recipient only gets its "Bool" changed; a
// new one is written only when enabled. Enabling marks the folder
// updateable. Logs under "Update_Entry".
void Update_Entry(Context& ctx, const std::string& folderId, const std::string& recipientId,
                  const std::string& name, bool enabled, const std::string& address);

// True when the folder cannot be updated: none of its selected recipients
// is still a contact of the default contacts folder. Stores the answer as
// the folder's "Updateable" value ("2" when true, "1" when false). Logs
// under "If_Folder_Disabled" and returns true.
bool If_Folder_Disabled(Context& ctx, const std::string& EntryID);

}  // namespace plexisync
