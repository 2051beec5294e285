#include "plexisync/storage/sharing_db.hpp"

#include <set>
#include <vector>

#include "host/object_model.hpp"

#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"

namespace plexisync {

namespace {

// The value names of a member's key.
constexpr const char* kFlagName = "Bool";
constexpr const char* kNameName = "Name";
constexpr const char* kEmailName = "eMail";
constexpr const char* kLastUpdateName = "LastUpdate";
constexpr const char* kLastSentName = "LastSent";

// Moves "LastUpdate" on; a key without "LastSent" first keeps what
// "LastSent" read as until now (see StampMember).
void MoveLastUpdate(CRegistry& reg, const std::string& key, const std::string& stamp) {
  if (reg.ValueType(key, kLastSentName) == 0) {
    reg.SetValue(key, kLastSentName, reg.GetString(key, kLastUpdateName, kNeverUpdated), 1);
  }
  reg.SetValue(key, kLastUpdateName, stamp, 1);
}

Member MemberFrom(std::string id, std::vector<std::pair<std::string, std::string>> values) {
  Member m;
  m.id = std::move(id);
  // Value names compare without regard to case, as the key store finds them.
  const platform::IgnoreCaseEqual same;
  for (auto& [name, text] : values) {
    std::optional<std::string>* field = same(name, kFlagName)         ? &m.flag
                                        : same(name, kNameName)       ? &m.name
                                        : same(name, kEmailName)      ? &m.email
                                        : same(name, kLastUpdateName) ? &m.lastUpdate
                                        : same(name, kLastSentName)   ? &m.lastSent
                                                                      : nullptr;
    if (field && !*field) *field = std::move(text);
  }
  return m;
}

}  // namespace

std::optional<bool> Member::Flag() const { return platform::TryToBoolean(flag.value_or("0")); }

platform::DateTime Member::LastSentDate() const {
  const std::string sent = lastSent.value_or("");
  return StoredLastUpdate(sent.empty() ? lastUpdate.value_or(kNeverUpdated) : sent);
}

Member ReadMember(Context& ctx, const std::string& folderId, const std::string& memberId) {
  return MemberFrom(memberId, ctx.reg().GetAllValueTexts(RecipientKeyPath(ctx, folderId, memberId)));
}

std::vector<Member> ReadMembers(Context& ctx, const std::string& folderId) {
  CRegistry& reg = ctx.reg();
  std::vector<Member> members;
  const std::string folderKey = FolderKeyPath(ctx, folderId);
  if (!reg.KeyExists(folderKey)) return members;
  for (auto& subkey : reg.GetAllSubKeys(folderKey)) {
    if (IsFolderDataKey(subkey)) continue;
    members.push_back(ReadMember(ctx, folderId, subkey));
  }
  return members;
}

bool SetMemberEnabled(Context& ctx, const std::string& folderId, const std::string& memberId, bool enabled) {
  return ctx.reg().SetValue(RecipientKeyPath(ctx, folderId, memberId), kFlagName, std::string(enabled ? "1" : "0"), 1);
}

void StampMember(Context& ctx, const std::string& folderId, const std::string& memberId,
                 const std::string& lastUpdate, const std::optional<std::string>& lastSent) {
  CRegistry& reg = ctx.reg();
  const std::string key = RecipientKeyPath(ctx, folderId, memberId);
  if (lastSent) {
    reg.SetValue(key, kLastUpdateName, lastUpdate, 1);
    reg.SetValue(key, kLastSentName, *lastSent, 1);
  } else {
    MoveLastUpdate(reg, key, lastUpdate);
  }
}

std::string KnownKeyPath(const Context& ctx, const std::string& folderId) {
  return FolderKeyPath(ctx, folderId) + "\\" + kKnownKey;
}

std::string KnownText(const KnownContact& known) {
  return known.modified.ToText() + "|" + known.knownSince.ToText() + "|" + known.state;
}

std::optional<KnownContact> ReadKnownText(std::string_view text) {
  const auto first = text.find('|');
  const auto second = first == std::string_view::npos ? first : text.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto modified = platform::DateTime::TryParse(text.substr(0, first));
  auto knownSince = platform::DateTime::TryParse(text.substr(first + 1, second - first - 1));
  if (!modified || !knownSince) return std::nullopt;
  return KnownContact{*modified, *knownSince, std::string(text.substr(second + 1))};
}

bool Note_Known(Context& ctx, const std::string& folderId, const std::string& localId, const KnownContact& known) {
  return ctx.reg().SetValue(KnownKeyPath(ctx, folderId), localId, KnownText(known), 1);
}

platform::DateTime StoredLastUpdate(const std::string& stored) {
  if (auto when = platform::DateTime::TryParse(stored)) return *when;
  return platform::DateTime::Parse(kNeverUpdated);
}

bool IsFolderDataKey(std::string_view subkey) {
  return subkey == kMappingKey || subkey == kListKey || subkey == kImportKey || subkey == kKnownKey;
}

std::string FolderKeyPath(const Context& ctx, const std::string& folderId) { return ctx.RegKey + folderId; }

std::string MappingKeyPath(const Context& ctx, const std::string& folderId) {
  return FolderKeyPath(ctx, folderId) + "\\" + kMappingKey;
}

std::string ListKeyPath(const Context& ctx, const std::string& folderId) {
  return FolderKeyPath(ctx, folderId) + "\\" + kListKey;
}

std::string RecipientKeyPath(const Context& ctx, const std::string& folderId, const std::string& recipientId) {
  return FolderKeyPath(ctx, folderId) + "\\" + recipientId;
}

void Set_CorrID(Context& ctx, const std::string& folderId, const std::string& localId, const std::string& corrId) {
  PassOver([&] { ctx.reg().SetValue(MappingKeyPath(ctx, folderId), localId, corrId, 1); });
}

std::string Get_CorrID(Context& ctx, const std::string& folderId, const std::string& localId) {
  return ProtectOr(ctx, "Get_CorrID", std::string(), [&] {
    const std::string stored = ctx.reg().GetString(MappingKeyPath(ctx, folderId), localId, "0");
    if (stored != "0") return platform::Trim(stored);
    // Made here: the contact's own entry id is its identity from now on.
    Set_CorrID(ctx, folderId, localId, localId);
    return platform::Trim(localId);
  });
}

// Why the indexed lookup gives exactly the linear search's answer:
//
// The linear search lists the mapping key's value names in enumeration
// order and returns the first whose value, read as text, equals the CorrID.
// The key store enumerates a key's values in the order they were created
// (rewriting a value keeps its place, removing and writing again puts it
// last) and keeps, in the very transaction that writes or deletes a value,
// an index of the values by (key, type, bytes) in that order. A plain text
// value reads as the CorrID exactly when its bytes are the CorrID followed
// by its NUL, or the CorrID alone when that does not end in a NUL; the
// index gives the first such value. Values of every other type (expandable
// strings, which the accessor writes for any text of the form "..%x%..",
// numbers, bytes) read differently from their bytes: the store hands those
// that come before the indexed match to the accessor, which converts each
// as a read does and compares it, in order. So the first match of either
// kind, in enumeration order, is the answer; and since the index is part of
// the store, no writer can leave it behind (Set_CorrID, Remove_CorrID, the
// repair, a reset of the profile key, another process on the same hive).
// The tests compare both searches over random mappings with duplicates,
// overwrites, removals and raw values of every kind.
std::string Get_LocalID(Context& ctx, const std::string& folderId, const std::string& corrId) {
  return ctx.reg().FindValueNameByText(MappingKeyPath(ctx, folderId), corrId);
}

std::string Get_LocalID_Linear(Context& ctx, const std::string& folderId, const std::string& corrId) {
  CRegistry& reg = ctx.reg();
  const std::string key = MappingKeyPath(ctx, folderId);
  std::vector<std::string> names;
  reg.GetAllValueNames(key, names);
  for (const auto& name : names) {
    if (reg.GetString(key, name, "") == corrId) return name;
  }
  return {};
}

void Remove_CorrID(Context& ctx, const std::string& folderId, const std::string& localId) {
  Protect(ctx, "Remove_CorrID", [&] {
    const std::string key = MappingKeyPath(ctx, folderId);
    if (ctx.reg().GetString(key, localId, "0") != "0") ctx.reg().DeleteValue(key, localId);
  });
}

void Add_List_ID(Context& ctx, const std::string& newLocalId, const std::string& oldLocalId,
                 const std::string& folderId) {
  Protect(ctx, "Add_List_ID", [&] {
    const std::string key = ListKeyPath(ctx, folderId);
    if (ctx.reg().GetString(key, oldLocalId, "0") == "1") ctx.reg().DeleteValue(key, oldLocalId);
    ctx.reg().SetValue(key, newLocalId, std::string("1"), 1);
  });
}

void Set_LastUpdates(Context& ctx, const std::string& folderId, const platform::DateTime& stamp) {
  Protect(ctx, "Set_LastUpdates", [&] {
    CRegistry& reg = ctx.reg();
    std::vector<std::string> subkeys;
    reg.GetAllSubKeys(FolderKeyPath(ctx, folderId), subkeys);
    // The folder's data keys have no "Bool" and read as disabled.
    // A member whose "Bool" is no flag is left unstamped (and logged); the
    // members after it are stamped all the same.
    for (const auto& subkey : subkeys) {
      const std::string key = RecipientKeyPath(ctx, folderId, subkey);
      const std::string flag = reg.GetString(key, kFlagName, "0");
      const auto enabled = platform::TryToBoolean(flag);
      if (!enabled) {
        Append_error_record(ctx, "The flag \"" + flag + "\" of recipient " + subkey + " is no flag; not stamped",
                            "Set_LastUpdates", "");
        continue;
      }
      if (*enabled) MoveLastUpdate(reg, key, stamp.ToText());
    }
  });
}

void Update_Entry(Context& ctx, const std::string& folderId, const std::string& recipientId,
                  const std::string& name, bool enabled, const std::string& address) {
  Protect(ctx, "Update_Entry", [&] {
    if (Is_MyMail(ctx, address)) return;
    Ensure_Key(ctx, folderId);
    CRegistry& reg = ctx.reg();
    const std::string key = RecipientKeyPath(ctx, folderId, recipientId);
    if (reg.KeyExists(key)) {
      reg.SetValue(key, kFlagName, std::string(enabled ? "1" : "0"), 1);
    } else if (enabled) {
      reg.CreateKey(key);
      reg.SetValue(key, kFlagName, std::string("1"), 1);
      reg.SetValue(key, kNameName, name, 1);
      reg.SetValue(key, kEmailName, address, 1);
      reg.SetValue(key, kLastUpdateName, std::string(kNeverUpdated), 1);
    }
    if (enabled) reg.SetValue(ctx.RegKey + kUpdateableKey, folderId, std::string("1"), 1);
  });
}

bool If_Folder_Disabled(Context& ctx, const std::string& EntryID) {
  return ProtectOr(ctx, "If_Folder_Disabled", true, [&] {
    bool disabled = true;
    auto contacts = ContactItems(ctx.app().Session()->GetDefaultFolder(host::kFolderContacts));
    CRegistry& reg = ctx.reg();
    const std::string folderKey = FolderKeyPath(ctx, EntryID);
    if (reg.KeyExists(folderKey)) {
      // The entry ids of the default contacts folder, read once.
      std::set<std::string> ids;
      const int count = contacts->Count();
      for (int i = 1; i <= count; ++i) ids.insert(contacts->Item(i)->EntryID());
      for (const auto& subkey : reg.GetAllSubKeys(folderKey)) {
        if (reg.GetString(RecipientKeyPath(ctx, EntryID, subkey), kFlagName, "0") != "1") continue;
        if (ids.count(subkey) != 0) {
          disabled = false;
          break;
        }
      }
    }
    reg.SetValue(ctx.RegKey + kUpdateableKey, EntryID, std::string(disabled ? "2" : "1"), 1);
    return disabled;
  });
}

}  // namespace plexisync
