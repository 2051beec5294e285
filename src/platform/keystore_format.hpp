#pragma once
// How a key store hive is kept in its SQLite file: the layout version, the
// tables and the statements that read and write them, and the rules for key
// paths and names (their length limits and the folded forms by which the
// tables find them). The key store (keystore.cpp) opens the files and runs
// the statements; this is the one place that knows the tables' columns.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::keystore_format {

// Layout version of the hive file, kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 1;

// Names, folded names and value data are stored as BLOBs: comparisons are
// then plain byte comparisons, and names holding any byte (even NUL) from
// untrusted input round-trip exactly.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id        INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES keys(id),
  name      BLOB NOT NULL,
  name_fold BLOB NOT NULL,
  path_fold BLOB NOT NULL UNIQUE);
CREATE UNIQUE INDEX IF NOT EXISTS keys_children ON keys(parent_id, name_fold);
CREATE TABLE IF NOT EXISTS vals(
  seq       INTEGER PRIMARY KEY,
  key_id    INTEGER NOT NULL REFERENCES keys(id),
  name      BLOB NOT NULL,
  name_fold BLOB NOT NULL,
  type      INTEGER NOT NULL,
  data      BLOB NOT NULL,
  UNIQUE(key_id, name_fold));
CREATE INDEX IF NOT EXISTS vals_by_data ON vals(key_id, type, data);
INSERT OR IGNORE INTO keys(id, parent_id, name, name_fold, path_fold) VALUES(1, NULL, X'', X'', X'');
)sql";

// `seq` is the rowid without AUTOINCREMENT: a new row gets max(seq)+1, which
// is above every live value of its key, so a new (or re-created) value always
// enumerates last, while an overwrite updates the row in place and keeps it.
// There is deliberately no index on (key_id, seq): a listing sorts its key's
// values once, which is cheaper than one more index page written per insert.
// vals_by_data ends in the rowid, so equal data come out in `seq` order.
inline constexpr const char* kSqlFindKey = "SELECT id FROM keys WHERE path_fold=?1";
inline constexpr const char* kSqlInsertKey =
    "INSERT INTO keys(parent_id, name, name_fold, path_fold) VALUES(?1, ?2, ?3, ?4)";
inline constexpr const char* kSqlQueryValue =
    "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key_id=k.id "
    "WHERE k.path_fold=?1 AND v.name_fold=?2";
inline constexpr const char* kSqlSetValue =
    "INSERT INTO vals(key_id, name, name_fold, type, data) "
    "SELECT id, ?2, ?3, ?4, ?5 FROM keys WHERE path_fold=?1 "
    "ON CONFLICT(key_id, name_fold) DO UPDATE SET type=excluded.type, data=excluded.data";
inline constexpr const char* kSqlListSubKeys =
    "SELECT name FROM keys WHERE parent_id=(SELECT id FROM keys WHERE path_fold=?1) "
    "ORDER BY name_fold";
inline constexpr const char* kSqlListValues =
    "SELECT name FROM vals WHERE key_id=(SELECT id FROM keys WHERE path_fold=?1) ORDER BY seq";
inline constexpr const char* kSqlHasChild = "SELECT 1 FROM keys WHERE parent_id=?1 LIMIT 1";
inline constexpr const char* kSqlDeleteKeyValues = "DELETE FROM vals WHERE key_id=?1";
inline constexpr const char* kSqlDeleteKey = "DELETE FROM keys WHERE id=?1";
inline constexpr const char* kSqlDeleteValue =
    "DELETE FROM vals WHERE key_id=(SELECT id FROM keys WHERE path_fold=?1) AND name_fold=?2";
inline constexpr const char* kSqlFindByData =
    "SELECT name FROM vals WHERE key_id=(SELECT id FROM keys WHERE path_fold=?1) "
    "AND type=?2 AND data=?3 ORDER BY seq LIMIT 1";
inline constexpr const char* kSqlDataVersion = "PRAGMA data_version";
inline constexpr const char* kSqlReadValues =
    "SELECT name, type, data FROM vals WHERE key_id=(SELECT id FROM keys WHERE path_fold=?1) ORDER BY seq";
inline constexpr const char* kSqlReadValuesById = "SELECT name, type, data FROM vals WHERE key_id=?1 ORDER BY seq";
inline constexpr const char* kSqlInsertValue =
    "INSERT INTO vals(key_id, name, name_fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key_id, name_fold) DO UPDATE SET type=excluded.type, data=excluded.data";

// The statement of FindFirstValue for `forms` byte strings (at least two
// placeholders, ?3 and up). One look-up of the key by its path; its rows
// are the key's first value, by `seq`, of type ?2 whose data is one of the
// forms (one probe of vals_by_data per form: the index ends in `seq`), and
// the key's values of other types, read through the same index by type
// range, so that the many values of the looked-for type are never scanned.
// No temporary tables or sorting: the caller puts the few rows in order.
std::string FindFirstSql(std::size_t forms);

// Input shown in error messages, cut so that a hostile megabyte-long name
// does not end up in a log line.
std::string Shown(std::string_view s);

// Length in characters: UTF-8 sequences count once, any byte that is not
// part of a well-formed sequence counts as one character of its own.
std::size_t CharCount(std::string_view s);

// A checked key path: the folded form identifies the key, the parts keep the
// caller's spelling for keys that get created.
struct KeyPath {
  std::string fold;                     // folded parts joined by '\', no trailing '\'
  std::vector<std::string_view> parts;  // views into the caller's text
};

// Checks a key path (KeyStoreInputError for an empty part or a name over
// the length limit) and folds it; the parts view `path`.
KeyPath ParsePath(std::string_view path);

// Checks a value name's length (KeyStoreInputError) and folds it.
std::string FoldValueName(std::string_view name);

}  // namespace platform::keystore_format
