// Reading and changing an open store. Each change is one transaction,
// written to the file first and then to the copy in memory, so that a change
// the file refuses leaves the copy as it was. Opening and closing are in
// store_open.cpp, the rows' columns and encodings in store_format.
#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/contact_properties.hpp"
#include "host/errors.hpp"
#include "host/store.hpp"
#include "host/store_format.hpp"
#include "host/ui/view.hpp"

namespace host::detail {

using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

// Resets a statement that was read from when the reading is done, so that no
// read stays open between calls.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& st) : st_(st) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() { st_.Reset(); }

 private:
  Statement& st_;
};

constexpr const char* kFolderExists = "SELECT 1 FROM folders WHERE number = ?";

}  // namespace

template <typename F>
auto Store::Guarded(F&& f) const -> decltype(f()) {
  if (!db_.IsOpen()) throw HostError("The personal folders file " + path_.string() + " is closed.");
  try {
    return f();
  } catch (const platform::sqlite::Error& e) {
    Fail(e.what());
  }
}

void Store::Exec(const char* sql) { db_.Exec(sql); }

Statement& Store::Prepare(const char* sql) const {
  if (!db_.IsOpen()) throw HostError("The personal folders file " + path_.string() + " is closed.");
  auto it = statements_.find(sql);
  if (it == statements_.end()) it = statements_.emplace(sql, Statement(db_, sql, true)).first;
  it->second.Reset();
  return it->second;
}

bool Store::HasTable(const char* name) const {
  Statement& st = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
  ResetOnExit done(st);
  st.BindText(1, name);
  return st.Step();
}

const FolderRecord* Store::Folder(std::uint32_t number) const {
  auto it = folders_.find(number);
  return it == folders_.end() ? nullptr : &it->second;
}

const ItemRecord* Store::Item(std::uint32_t number) const {
  auto it = items_.find(number);
  return it == items_.end() ? nullptr : &it->second;
}

std::uint32_t Store::FolderByRole(FolderRole role) const {
  for (const auto& [n, f] : folders_) {
    if (f.role == role) return n;
  }
  return 0;
}

bool Store::IsWithin(std::uint32_t folder, std::uint32_t ancestor) const {
  for (std::size_t guard = 0; folder != 0 && guard <= folders_.size(); ++guard) {
    if (folder == ancestor) return true;
    const FolderRecord* f = Folder(folder);
    if (!f) return false;
    folder = f->parent;
  }
  return false;
}

// Takes the next entry number from the file's counter and advances it; runs
// inside the caller's write transaction, so no other process can take the
// same number. The counter never goes below a number in use, nor below the
// numbers this process has handed out; the caller advances nextNumber_ once
// its transaction has committed.
std::uint32_t Store::NextNumber() {
  Statement& st = Prepare(
      "SELECT (SELECT value FROM meta WHERE key = 'next_number'), (SELECT max(number) FROM items), "
      "(SELECT max(number) FROM folders)");
  std::int64_t n = nextNumber_;
  {
    ResetOnExit done(st);
    if (!st.Step()) Fail("the entry id counter cannot be read");
    if (st.ColumnType(0) == SQLITE_INTEGER) n = std::max(n, st.ColumnInt64(0));
    n = std::max(n, st.ColumnInt64(1) + 1);
    n = std::max(n, st.ColumnInt64(2) + 1);
  }
  if (n >= std::numeric_limits<std::uint32_t>::max()) Fail("no more entry ids");
  Statement& up = Prepare(
      "INSERT INTO meta(key, value) VALUES('next_number', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  up.BindInt64(1, n + 1).Run();
  return static_cast<std::uint32_t>(n);
}

void Store::Touch(std::uint32_t folder) {
  auto it = folders_.find(folder);
  if (it != folders_.end()) ++it->second.version;
}

// Inserts a folder row with a new number (inside the caller's transaction).
std::uint32_t Store::WriteFolder(std::uint32_t parent, const std::string& name, std::int32_t itemType,
                                 FolderRole role, std::uint64_t seq, const std::string& xml) {
  const std::uint32_t n = NextNumber();
  Statement& st = Prepare(
      "INSERT INTO folders(number, parent, name, item_type, role, view_xml, seq) VALUES(?, ?, ?, ?, ?, ?, ?)");
  st.BindInt64(1, n).BindInt64(2, parent).BindText(3, name).BindInt64(4, itemType);
  st.BindText(5, RoleName(role)).BindText(6, xml).BindInt64(7, static_cast<std::int64_t>(seq));
  st.Run();
  return n;
}

std::uint32_t Store::CreateFolder(std::uint32_t parent, const std::string& name, std::int32_t itemType,
                                  FolderRole role) {
  if (parent != 0 && !Folder(parent)) throw HostError(kNotFoundMessage);
  std::string xml = itemType == kContactItemType ? host::DefaultContactsViewXml() : DefaultMailViewXml();
  const std::uint64_t seq = nextSeq_;
  const std::uint32_t n = Guarded([&] {
    Transaction tx(db_);
    if (parent != 0 && ExecWithNumber(kFolderExists, parent) == 0) throw HostError(kNotFoundMessage);
    const std::uint32_t number = WriteFolder(parent, name, itemType, role, seq, xml);
    tx.Commit();
    return number;
  });
  nextNumber_ = n + 1;
  nextSeq_ = seq + 1;
  FolderRecord f;
  f.number = n;
  f.parent = parent;
  f.name = name;
  f.defaultItemType = itemType;
  f.role = role;
  f.viewXml = std::move(xml);
  f.seq = seq;
  folders_.emplace(n, std::move(f));
  if (parent != 0) folders_[parent].children.push_back(n);
  return n;
}

// Runs one statement whose only parameter is a number. For a statement that
// changes rows: how many it changed; for a query: 1 when it gave a row.
std::int64_t Store::ExecWithNumber(const char* sql, std::int64_t number) {
  Statement& st = Prepare(sql);
  ResetOnExit done(st);
  st.BindInt64(1, number);
  if (st.Step()) return 1;
  return sqlite3_stmt_readonly(st.Handle()) ? 0 : db_.Changes();
}

// Writes one text column of a folder's row; returns the cached folder.
FolderRecord& Store::UpdateFolderText(std::uint32_t number, const char* sql, const std::string& value) {
  auto it = folders_.find(number);
  if (it == folders_.end()) throw HostError(kNotFoundMessage);
  Guarded([&] {
    Statement& st = Prepare(sql);
    st.BindText(1, value).BindInt64(2, number).Run();
    if (db_.Changes() == 0) throw HostError(kNotFoundMessage);
  });
  return it->second;
}

void Store::RenameFolder(std::uint32_t number, const std::string& name) {
  UpdateFolderText(number, "UPDATE folders SET name = ? WHERE number = ?", name).name = name;
}

void Store::SetViewXml(std::uint32_t number, const std::string& xml) {
  UpdateFolderText(number, "UPDATE folders SET view_xml = ? WHERE number = ?", xml).viewXml = xml;
}

void Store::MoveFolder(std::uint32_t number, std::uint32_t newParent) {
  auto it = folders_.find(number);
  if (it == folders_.end() || !Folder(newParent) || number == root_) throw HostError(kNotFoundMessage);
  if (IsWithin(newParent, number)) throw HostError("A folder cannot be moved into one of its own subfolders.");
  const std::uint64_t seq = nextSeq_;
  Guarded([&] {
    Transaction tx(db_);
    if (ExecWithNumber(kFolderExists, newParent) == 0) throw HostError(kNotFoundMessage);
    Statement& st = Prepare("UPDATE folders SET parent = ?, seq = ? WHERE number = ?");
    st.BindInt64(1, newParent).BindInt64(2, static_cast<std::int64_t>(seq)).BindInt64(3, number).Run();
    if (db_.Changes() == 0) throw HostError(kNotFoundMessage);
    tx.Commit();
  });
  nextSeq_ = seq + 1;
  auto& oldKids = folders_[it->second.parent].children;
  oldKids.erase(std::remove(oldKids.begin(), oldKids.end(), number), oldKids.end());
  folders_[newParent].children.push_back(number);
  it->second.parent = newParent;
  it->second.seq = seq;
}

void Store::DeleteFolderTree(std::uint32_t number) {
  auto it = folders_.find(number);
  if (it == folders_.end() || number == root_) throw HostError(kNotFoundMessage);
  std::vector<std::uint32_t> tree{number};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (auto c : folders_[tree[i]].children) tree.push_back(c);
  }
  Guarded([&] {
    Transaction tx(db_);
    // The folder itself must still be there; subfolders another process
    // removed already are gone as wanted.
    if (ExecWithNumber("DELETE FROM folders WHERE number = ?", number) == 0) throw HostError(kNotFoundMessage);
    for (auto f : tree) {
      // By the rows of the file, so that items another process put there go too.
      QueueRemovals(true, f);
      ExecWithNumber("DELETE FROM attachments WHERE item IN (SELECT number FROM items WHERE folder = ?)", f);
      ExecWithNumber("DELETE FROM items WHERE folder = ?", f);
      if (f != number) ExecWithNumber("DELETE FROM folders WHERE number = ?", f);
    }
    tx.Commit();
  });
  std::uint32_t parent = it->second.parent;
  auto& kids = folders_[parent].children;
  kids.erase(std::remove(kids.begin(), kids.end(), number), kids.end());
  for (auto f : tree) {
    for (auto item : folders_[f].items) items_.erase(item);
    folders_.erase(f);
  }
}

void Store::WriteAttachments(const ItemRecord& r) {
  ExecWithNumber("DELETE FROM attachments WHERE item = ?", r.number);
  int idx = 0;
  // The bytes are bound in place (an attachment can be many megabytes); the
  // statement lets go of them when it is reset right after the run.
  for (const auto& a : r.attachments) {
    Statement& st = Prepare("INSERT INTO attachments(item, idx, name, data) VALUES(?, ?, ?, ?)");
    ResetOnExit done(st);
    st.BindInt64(1, r.number).BindInt64(2, idx++).BindText(3, a.name).BindBlob(4, std::span(a.data), false).Run();
  }
}

// Inserts the record's rows with a new number and seq, which it sets (inside
// the caller's transaction).
void Store::WriteNewItem(ItemRecord& record) {
  if (ExecWithNumber(kFolderExists, record.folder) == 0) throw HostError(kNotFoundMessage);
  record.number = NextNumber();
  record.seq = nextSeq_;
  Statement& st = Prepare(kInsertItem);
  BindItemRow(st, record);
  st.Run();
  if (!record.attachments.empty()) WriteAttachments(record);
}

// After the transaction of WriteNewItem has committed.
void Store::AddItemToMemory(ItemRecord record) {
  nextNumber_ = record.number + 1;
  nextSeq_ = record.seq + 1;
  auto& folder = folders_[record.folder];
  folder.items.push_back(record.number);
  ++folder.version;
  items_.emplace(record.number, std::move(record));
}

std::uint32_t Store::InsertItem(ItemRecord&& record) {
  if (!Folder(record.folder)) throw HostError(kNotFoundMessage);
  const std::uint32_t number = record.number;
  const std::uint64_t seq = record.seq;
  try {
    Guarded([&] {
      Transaction tx(db_);
      WriteNewItem(record);
      tx.Commit();
    });
  } catch (...) {
    record.number = number;
    record.seq = seq;
    throw;
  }
  const std::uint32_t n = record.number;
  AddItemToMemory(std::move(record));
  return n;
}

std::uint32_t Store::InsertArrived(ItemRecord record, const std::string& key) {
  if (!Folder(record.folder)) throw HostError(kNotFoundMessage);
  const bool added = Guarded([&] {
    // The transport forgets the message once it is acknowledged, right
    // after this commit: the commit is synced to the disk (FULL for this one
    // transaction), so that a power cut cannot take back a message the
    // server or the post office no longer holds. Other commits stay NORMAL.
    db_.Exec("PRAGMA synchronous=FULL");
    struct Normal {
      platform::sqlite::Connection& db;
      ~Normal() { sqlite3_exec(db.Handle(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr); }
    } normal{db_};
    Transaction tx(db_);
    Statement& st = Prepare("INSERT INTO arrived(key) VALUES(?) ON CONFLICT(key) DO NOTHING");
    st.BindText(1, key).Run();
    if (db_.Changes() == 0) return false;  // stored before: nothing is written
    WriteNewItem(record);
    Statement& keep = Prepare("INSERT OR REPLACE INTO item_keys(item, key) VALUES(?, ?)");
    keep.BindInt64(1, record.number).BindText(2, key).Run();
    tx.Commit();
    return true;
  });
  if (!added) return 0;
  const std::uint32_t n = record.number;
  AddItemToMemory(std::move(record));
  return n;
}

bool Store::HasArrived(const std::string& key) const {
  return Guarded([&] {
    Statement& st = Prepare("SELECT 1 FROM arrived WHERE key = ?");
    ResetOnExit done(st);
    st.BindText(1, key);
    return st.Step();
  });
}

void Store::ForgetArrived(const std::string& key) {
  Guarded([&] { Prepare("DELETE FROM arrived WHERE key = ?").BindText(1, key).Run(); });
}

// Moves the keys of one item (`wholeFolder` false) or of every item of a
// folder into the removal queue (inside the caller's transaction).
void Store::QueueRemovals(bool wholeFolder, std::int64_t number) {
  if (wholeFolder) {
    ExecWithNumber(
        "INSERT OR IGNORE INTO removals(key) SELECT key FROM item_keys WHERE item IN "
        "(SELECT number FROM items WHERE folder = ?) ORDER BY item",
        number);
    ExecWithNumber("DELETE FROM item_keys WHERE item IN (SELECT number FROM items WHERE folder = ?)", number);
  } else {
    ExecWithNumber("INSERT OR IGNORE INTO removals(key) SELECT key FROM item_keys WHERE item = ?", number);
    ExecWithNumber("DELETE FROM item_keys WHERE item = ?", number);
  }
}

std::vector<std::string> Store::PendingRemovals() const {
  return Guarded([&] {
    std::vector<std::string> keys;
    Statement& st = Prepare("SELECT key FROM removals ORDER BY seq");
    ResetOnExit done(st);
    while (st.Step()) keys.push_back(st.ColumnText(0));
    return keys;
  });
}

void Store::ClearRemovals(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  Guarded([&] {
    Transaction tx(db_);
    for (const auto& key : keys) Prepare("DELETE FROM removals WHERE key = ?").BindText(1, key).Run();
    tx.Commit();
  });
}

void Store::UpdateItem(const ItemRecord& record, bool attachments) {
  auto it = items_.find(record.number);
  if (it == items_.end()) throw HostError(kMovedOrDeletedMessage);
  // The attachments kept in memory move over once the file has the change,
  // rather than being copied.
  ItemRecord copy = attachments ? record : WithoutAttachments(record);
  copy.folder = it->second.folder;
  copy.seq = it->second.seq;
  Guarded([&] {
    Transaction tx(db_);
    Statement& st = Prepare(kUpdateItem);
    BindItemRow(st, copy);
    st.Run();
    if (db_.Changes() == 0) throw HostError(kMovedOrDeletedMessage);
    if (attachments) WriteAttachments(copy);
    tx.Commit();
  });
  if (!attachments) copy.attachments = std::move(it->second.attachments);
  it->second = std::move(copy);
  Touch(it->second.folder);
}

void Store::SetUnread(std::uint32_t number, bool unread) {
  auto it = items_.find(number);
  if (it == items_.end()) throw HostError(kMovedOrDeletedMessage);
  Guarded([&] {
    Statement& st = Prepare("UPDATE items SET unread = ? WHERE number = ?");
    st.BindInt64(1, unread ? 1 : 0).BindInt64(2, number).Run();
    if (db_.Changes() == 0) throw HostError(kMovedOrDeletedMessage);
  });
  it->second.unread = unread;
  auto folder = folders_.find(it->second.folder);
  if (folder != folders_.end()) ++folder->second.unreadVersion;
}

void Store::MoveItem(std::uint32_t number, std::uint32_t folder) {
  auto it = items_.find(number);
  auto target = folders_.find(folder);
  if (it == items_.end()) throw HostError(kMovedOrDeletedMessage);
  if (target == folders_.end()) throw HostError(kNotFoundMessage);
  const std::uint64_t seq = nextSeq_;
  Guarded([&] {
    Transaction tx(db_);
    if (ExecWithNumber(kFolderExists, folder) == 0) throw HostError(kNotFoundMessage);
    Statement& st = Prepare("UPDATE items SET folder = ?, seq = ? WHERE number = ?");
    st.BindInt64(1, folder).BindInt64(2, static_cast<std::int64_t>(seq)).BindInt64(3, number).Run();
    if (db_.Changes() == 0) throw HostError(kMovedOrDeletedMessage);
    tx.Commit();
  });
  nextSeq_ = seq + 1;
  auto& from = folders_[it->second.folder];
  from.items.erase(std::remove(from.items.begin(), from.items.end(), number), from.items.end());
  ++from.version;
  target->second.items.push_back(number);
  ++target->second.version;
  it->second.folder = folder;
  it->second.seq = seq;
}

void Store::DeleteItem(std::uint32_t number, bool queueRemoval) {
  auto it = items_.find(number);
  if (it == items_.end()) throw HostError(kMovedOrDeletedMessage);
  Guarded([&] {
    Transaction tx(db_);
    if (queueRemoval) {
      QueueRemovals(false, number);
    } else {
      ExecWithNumber("DELETE FROM item_keys WHERE item = ?", number);
    }
    ExecWithNumber("DELETE FROM attachments WHERE item = ?", number);
    if (ExecWithNumber("DELETE FROM items WHERE number = ?", number) == 0) throw HostError(kMovedOrDeletedMessage);
    tx.Commit();
  });
  auto& from = folders_[it->second.folder];
  from.items.erase(std::remove(from.items.begin(), from.items.end(), number), from.items.end());
  ++from.version;
  items_.erase(it);
}

}  // namespace host::detail
