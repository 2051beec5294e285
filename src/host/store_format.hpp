#pragma once
// How a message store is kept in its SQLite file: the tables a new store
// gets, the ones older files lack and get when they are opened, and how
// folder roles, numbers, dates and item properties are written into rows and
// read back. Store (host/store.hpp) opens the files and changes them; this is
// the one place that knows the rows' columns and encodings.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/store.hpp"
#include "platform/datetime.hpp"
#include "platform/sqlite.hpp"

namespace host::detail {

// The value of the meta row "format" of every store.
inline constexpr const char* kStoreFormat = "plexisync-store-1";

// The tables of a new store.
inline constexpr const char* kCreateTables[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value)",
    "CREATE TABLE folders(number INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, "
    "item_type INTEGER NOT NULL, role TEXT NOT NULL, view_xml TEXT NOT NULL, seq INTEGER NOT NULL)",
    "CREATE TABLE items(number INTEGER PRIMARY KEY, folder INTEGER NOT NULL, seq INTEGER NOT NULL, "
    "kind INTEGER NOT NULL, message_class TEXT NOT NULL, unread INTEGER NOT NULL, created INTEGER, "
    "modified INTEGER, submitted INTEGER NOT NULL, props TEXT NOT NULL)",
    "CREATE TABLE attachments(item INTEGER NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL, "
    "data BLOB NOT NULL, PRIMARY KEY(item, idx))",
};
// Keys of the mail that arrived from a transport (added to older files when
// they are opened).
inline constexpr const char* kCreateArrived = "CREATE TABLE arrived(key TEXT PRIMARY KEY)";
// The key each arrived item came with, kept as long as the item lives, and
// the keys of arrived items deleted for good that the transport is still to
// delete (both added to older files when they are opened).
inline constexpr const char* kCreateItemKeys = "CREATE TABLE item_keys(item INTEGER PRIMARY KEY, key TEXT NOT NULL)";
inline constexpr const char* kCreateRemovals =
    "CREATE TABLE removals(seq INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE)";

// A folder's role as its row names it ("" for none, "inbox", ...), and back;
// a name no role has is no role.
const char* RoleName(FolderRole role);
FolderRole RoleFromName(std::string_view s);

// A number column (an entry number) as read; 0 for a value out of range.
std::uint32_t ColumnNumber(const platform::sqlite::Statement& st, int col);
// Dates are kept as seconds since the zero date; values outside the years
// 100..9999 are not dates the client can show.
bool PlausibleSeconds(std::int64_t s);
// A date column as read; no date for anything but a plausible integer.
platform::DateTime ColumnDate(const platform::sqlite::Statement& st, int col);

// An item's stored properties and user properties as the JSON text of its
// `props` column, and back. Reading keeps only names the schema knows with
// values of the right type; anything else in the file is passed over.
std::string PropsToJson(const ItemRecord& r);
PropList PropsFromJson(ItemKind kind, const std::string& text, std::map<std::string, std::string>& userProps);

// Reading the rows of folders and items: the columns of these statements,
// in this order, are what FolderFromRow and ItemFromRow read.
inline constexpr const char* kSelectFolders =
    "SELECT number, parent, name, item_type, role, view_xml, seq FROM folders";
inline constexpr const char* kSelectItems =
    "SELECT number, folder, seq, kind, message_class, unread, created, modified, submitted, "
    "props FROM items ORDER BY seq, number";
FolderRecord FolderFromRow(const platform::sqlite::Statement& st);
// Everything but the attachments, which have rows of their own.
ItemRecord ItemFromRow(const platform::sqlite::Statement& st);

// Writing an item's row: BindItemRow binds the parameters of both
// statements (folder, seq, kind, message_class, unread, created, modified,
// submitted, props, number).
inline constexpr const char* kInsertItem =
    "INSERT INTO items(folder, seq, kind, message_class, unread, created, modified, submitted, props, number) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr const char* kUpdateItem =
    "UPDATE items SET folder = ?, seq = ?, kind = ?, message_class = ?, unread = ?, created = ?, modified = ?, "
    "submitted = ?, props = ? WHERE number = ?";
void BindItemRow(platform::sqlite::Statement& st, const ItemRecord& r);

}  // namespace host::detail
