// Opening a store file: the checks made before anything is written into
// it, the making of a new store under a temporary name, the adding of tables
// older files lack, the reading of the whole store into memory, and closing.
// What the rows hold is store_format's; the changes to an open store are in
// store.cpp.
#include <algorithm>
#include <deque>
#include <fstream>
#include <limits>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "host/contact_properties.hpp"
#include "host/errors.hpp"
#include "host/store.hpp"
#include "host/store_format.hpp"
#include "host/ui/view.hpp"
#include "platform/new_file.hpp"
#include "platform/text.hpp"

namespace host::detail {

using platform::sqlite::Statement;
using platform::sqlite::Transaction;

namespace {

// The first bytes of every SQLite database file.
constexpr std::string_view kSqliteMagic("SQLite format 3\0", 16);

// SQLite's reports (a failed check lists one problem per line) as one line,
// without a full stop of its own: the message adds one.
std::string OneLine(std::string_view text) {
  std::string out = platform::OneLine(text);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// Whether a failure to read means that the file's content is damaged (rather
// than, say, locked by another process or out of memory).
bool IsDamage(const platform::sqlite::Error& e) {
  const int code = e.PrimaryCode();
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

}  // namespace

void Store::Fail(const std::string& what) const {
  throw HostError("The personal folders file " + path_.string() + " failed: " + OneLine(what) + ".");
}

void Store::Damaged(const std::string& why) const {
  throw HostError("The personal folders file " + path_.string() + " is damaged and cannot be read: " +
                  OneLine(why) + ".");
}

void Store::NotAStore() const {
  throw HostError("The file " + path_.string() + " is not a personal folders file.");
}

std::shared_ptr<Store> Store::Open(const std::filesystem::path& path, StoreLayout layout) {
  std::error_code ec;
  if (!path.empty() && !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    // A new store is made whole (tables, folders, log mode) under a
    // temporary name and then put in place, never over a file that is
    // there: a store under its own name is always a finished one. When two
    // processes create it at once, the second finds the first's and opens it.
    const std::filesystem::path temp = platform::TemporaryNameBeside(path);
    try {
      OpenFile(temp, path, layout, true)->Close();
    } catch (...) {
      platform::RemoveDatabaseFiles(temp);
      throw;
    }
    try {
      platform::PublishNewFile(temp, path);
    } catch (const std::system_error& e) {
      throw HostError("The personal folders file " + path.string() + " cannot be created: " + e.what() + ".");
    }
  }
  return OpenFile(path, path, layout, false);
}

std::shared_ptr<Store> Store::OpenFile(const std::filesystem::path& path, const std::filesystem::path& shown,
                                       StoreLayout layout, bool create) {
  std::shared_ptr<Store> s(new Store());
  s->path_ = shown;
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) s->NotAStore();
  const bool fresh = create;
  // An existing file of no bytes lost its content: SQLite would take it for
  // a new, empty database.
  if (!fresh && std::filesystem::file_size(path, ec) == 0 && !ec) s->Damaged("the file is empty");
  if (!fresh) {
    // Only a SQLite file can be a store; anything else is refused before
    // SQLite sees it. A file cut off inside the first bytes is a damaged one.
    std::ifstream in(path, std::ios::binary);
    unsigned char head[100] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) throw HostError("The file " + path.string() + " could not be opened.");
    const std::size_t magic = std::min(got, kSqliteMagic.size());
    if (std::string_view(reinterpret_cast<const char*>(head), magic) != kSqliteMagic.substr(0, magic)) {
      s->NotAStore();
    }
    if (got < sizeof head) s->Damaged("the file is cut short");
    // The file is made of whole pages. A part of a page at its end (a cut
    // SQLite would read as zeros) is damage, unless a log or journal beside
    // it is still to be played back.
    const std::size_t pageSize = head[16] == 0 && head[17] == 1 ? 65536 : head[16] << 8 | head[17];
    const auto size = std::filesystem::file_size(path, ec);
    auto pending = [&](const char* suffix) {
      std::error_code e;
      return std::filesystem::file_size(path.string() + suffix, e) > 0 && !e;
    };
    if (!ec && pageSize >= 512 && size % pageSize != 0 && !pending("-wal") && !pending("-journal")) {
      s->Damaged("the file is cut short");
    }
  }
  if (fresh && path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  try {
    s->db_ = platform::sqlite::Connection(path, SQLITE_OPEN_READWRITE | (fresh ? SQLITE_OPEN_CREATE : 0));
  } catch (const platform::sqlite::Error& e) {
    throw HostError("The file " + path.string() + " could not be opened: " + OneLine(e.what()) + ".");
  }
  try {
    s->db_.SetBusyTimeout(5000);
    FileState state = FileState::kNoLayout;
    if (!fresh) {
      // Nothing is written into the file before it is known to be a sound
      // store: it is checked and read with writes refused, and a log that an
      // earlier process left beside it stays as it is should it be refused.
      const bool logExists = std::filesystem::exists(path.string() + "-wal", ec);
      if (logExists) sqlite3_db_config(s->db_.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      s->db_.Exec("PRAGMA query_only=1");
      try {
        state = s->Validate();
        // New stores get their tables before their name: an existing file
        // without any lost them.
        if (state == FileState::kNoLayout) s->Damaged("it holds no tables");
        if (state == FileState::kStore) s->Load();
      } catch (const platform::sqlite::Error& e) {
        if (IsDamage(e)) s->Damaged(e.what());
        throw;
      }
      s->db_.Exec("PRAGMA query_only=0");
      if (logExists) sqlite3_db_config(s->db_.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    s->db_.Exec("PRAGMA journal_mode=WAL");
    // NORMAL: with the log, a commit is in the log file once COMMIT returns,
    // so it survives the process being killed; only a power loss or an OS
    // crash can take back the last commits (the log is synced at each
    // checkpoint), and never leaves a damaged file. FULL would add a sync of
    // the log to every commit, of which a received mail makes many.
    s->db_.Exec("PRAGMA synchronous=NORMAL");
    // Copy the log back into the file every 4000 pages rather than every
    // 1000: fewer checkpoints per saved item. The log is cut back to 16 MiB
    // after a checkpoint when a big write (a large attachment) inflated it.
    s->db_.Exec("PRAGMA wal_autocheckpoint=4000");
    s->db_.Exec("PRAGMA journal_size_limit=16777216");
    s->db_.Exec("PRAGMA foreign_keys=OFF");
    if (state != FileState::kStore) {
      // A new store, or one whose folders an earlier version never wrote;
      // then it is checked like any other.
      s->CreateLayout(layout);
      try {
        if (s->Validate() != FileState::kStore) s->Damaged("it has no folders");
        s->Load();
      } catch (const platform::sqlite::Error& e) {
        if (IsDamage(e)) s->Damaged(e.what());
        throw;
      }
    }
    s->EnsureArrivedTables();
  } catch (const platform::sqlite::Error& e) {
    s->Close();
    s->Fail(e.what());
  } catch (...) {
    s->Close();
    throw;
  }
  return s;
}

void Store::EnsureArrivedTables() {
  if (!HasTable("arrived")) Exec(kCreateArrived);
  if (!HasTable("item_keys")) Exec(kCreateItemKeys);
  if (!HasTable("removals")) Exec(kCreateRemovals);
}

Store::~Store() { Close(); }

void Store::Close() {
  statements_.clear();
  db_.Close();
}

// Read-only checks of a file that SQLite can open: the structure of every
// page, then the tables. quick_check reads the whole file once (about as
// much as loading it), and finds damage that reading the rows passes over:
// broken index pages, lost pages, cells that overlap.
Store::FileState Store::Validate() {
  {
    Statement check(db_, "PRAGMA quick_check");
    std::string problems;
    while (check.Step()) {
      const std::string row = check.ColumnText(0);
      if (row != "ok") problems += (problems.empty() ? "" : " ") + row;
    }
    if (!problems.empty()) Damaged(problems);
  }
  std::set<std::string> tables;
  bool anything = false;
  {
    Statement st(db_, "SELECT type, name FROM sqlite_schema");
    while (st.Step()) {
      anything = true;
      if (st.ColumnView(0) == "table") tables.insert(st.ColumnText(1));
    }
  }
  // No table at all: a store whose creation never committed (or a new,
  // empty database). It is created afresh.
  if (!anything) return FileState::kNoLayout;
  if (!tables.count("meta")) NotAStore();
  bool formatOk = false, idOk = false;
  {
    Statement st(db_, "SELECT key, value FROM meta");
    while (st.Step()) {
      const std::string_view key = st.ColumnView(0);
      if (key == "format") {
        formatOk = st.ColumnView(1) == kStoreFormat;
      } else if (key == "store_id") {
        idOk = st.ColumnType(1) == SQLITE_BLOB && st.ColumnView(1).size() == 16;
      }
    }
  }
  if (!formatOk) NotAStore();
  if (!idOk) Damaged("its store id is missing");
  for (const char* table : {"folders", "items", "attachments"}) {
    if (!tables.count(table)) Damaged(std::string("its table ") + table + " is missing");
  }
  // Tables without a single row: created by an earlier version, which
  // wrote the folders in transactions of their own and was cut off before
  // the first. Nothing is lost by adding the folders now.
  Statement rows(db_,
                 "SELECT EXISTS(SELECT 1 FROM folders) OR EXISTS(SELECT 1 FROM items) OR "
                 "EXISTS(SELECT 1 FROM attachments)");
  if (!rows.Step()) Damaged("its tables cannot be read");
  return rows.ColumnInt64(0) != 0 ? FileState::kStore : FileState::kNoFolders;
}

// Writes the whole layout (tables, the store's settings and its folders) in
// one transaction, so that a failure or a crash leaves a file without any
// table, which the next open creates afresh. False, writing nothing, when
// the file became a store since it was checked.
bool Store::CreateLayout(StoreLayout layout) {
  Transaction tx(db_);
  bool empty = false;
  {
    Statement st(db_, "SELECT NOT EXISTS(SELECT 1 FROM sqlite_schema)");
    empty = st.Step() && st.ColumnInt64(0) != 0;
  }
  if (empty) {
    for (const char* sql : kCreateTables) Exec(sql);
    Exec(kCreateArrived);
    Exec(kCreateItemKeys);
    Exec(kCreateRemovals);
    id_ = NewStoreId();
    Statement& st = Prepare("INSERT INTO meta(key, value) VALUES(?, ?)");
    st.BindText(1, "format").BindText(2, kStoreFormat).Run();
    st.Reset();
    st.BindText(1, "store_id").BindBlob(2, std::span<const std::uint8_t>(id_)).Run();
    st.Reset();
    st.BindText(1, "next_number").BindInt64(2, 1).Run();
  } else {
    if (Validate() != FileState::kNoFolders) return false;
    EnsureArrivedTables();
  }
  std::uint64_t seq = 1;
  const std::uint32_t root =
      WriteFolder(0, "Personal Folders", kMailItemType, FolderRole::kRoot, seq++, DefaultMailViewXml());
  WriteFolder(root, "Deleted Items", kMailItemType, FolderRole::kDeleted, seq++, DefaultMailViewXml());
  if (layout == StoreLayout::kDefault) {
    WriteFolder(root, "Inbox", kMailItemType, FolderRole::kInbox, seq++, DefaultMailViewXml());
    WriteFolder(root, "Outbox", kMailItemType, FolderRole::kOutbox, seq++, DefaultMailViewXml());
    WriteFolder(root, "Sent Items", kMailItemType, FolderRole::kSent, seq++, DefaultMailViewXml());
    WriteFolder(root, "Contacts", kContactItemType, FolderRole::kContacts, seq++, host::DefaultContactsViewXml());
  }
  tx.Commit();
  return true;
}

// Reads the whole store into memory. A row that cannot be read makes the
// store unreadable (sqlite::Error): nothing is taken for the end of the rows.
// Rows that read but make no sense (unknown folders, loops) are passed over.
void Store::Load() {
  Statement st(db_, "SELECT key, value FROM meta");
  bool formatOk = false, idOk = false;
  std::int64_t next = 0;
  while (st.Step()) {
    const std::string_view key = st.ColumnView(0);
    if (key == "format") {
      formatOk = st.ColumnView(1) == kStoreFormat;
    } else if (key == "store_id" && st.ColumnType(1) == SQLITE_BLOB && st.ColumnView(1).size() == 16) {
      const std::string_view id = st.ColumnView(1);
      std::copy(id.begin(), id.end(), id_.begin());
      idOk = true;
    } else if (key == "next_number" && st.ColumnType(1) == SQLITE_INTEGER) {
      next = st.ColumnInt64(1);
    }
  }
  if (!formatOk) NotAStore();
  if (!idOk) Damaged("its store id is missing");

  std::unordered_map<std::uint32_t, FolderRecord> all;
  st = Statement(db_, kSelectFolders);
  std::uint32_t maxNumber = 0;
  std::uint64_t maxSeq = 0;
  while (st.Step()) {
    FolderRecord f = FolderFromRow(st);
    if (f.number == 0) continue;
    maxNumber = std::max(maxNumber, f.number);
    maxSeq = std::max(maxSeq, f.seq);
    all.emplace(f.number, std::move(f));
  }

  // The top folder: the lowest-numbered folder with the root role and no parent.
  root_ = 0;
  for (const auto& [n, f] : all) {
    if (f.role == FolderRole::kRoot && f.parent == 0 && (root_ == 0 || n < root_)) root_ = n;
  }
  if (root_ == 0) Damaged("its top folder is missing");

  // Keep only the folders reachable from the top folder, so that damaged
  // parent links (cycles, missing parents) cannot confuse the tree.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> kids;
  for (const auto& [n, f] : all) {
    if (n != root_ && f.parent != 0) kids[f.parent].push_back(n);
  }
  folders_.clear();
  std::set<FolderRole> rolesSeen;
  std::deque<std::uint32_t> queue{root_};
  while (!queue.empty()) {
    std::uint32_t n = queue.front();
    queue.pop_front();
    FolderRecord f = std::move(all[n]);
    if (n != root_ && f.role == FolderRole::kRoot) f.role = FolderRole::kNone;
    if (f.role != FolderRole::kNone && !rolesSeen.insert(f.role).second) f.role = FolderRole::kNone;
    auto& children = kids[n];
    std::sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::pair(all[a].seq, a) < std::pair(all[b].seq, b);
    });
    for (auto c : children) {
      if (!folders_.count(c) && c != n) {
        f.children.push_back(c);
        queue.push_back(c);
      }
    }
    folders_.emplace(n, std::move(f));
  }

  items_.clear();
  st = Statement(db_, kSelectItems);
  while (st.Step()) {
    ItemRecord r = ItemFromRow(st);
    auto folder = folders_.find(r.folder);
    if (r.number == 0 || folder == folders_.end() || all.count(r.number)) continue;
    maxNumber = std::max(maxNumber, r.number);
    maxSeq = std::max(maxSeq, r.seq);
    folder->second.items.push_back(r.number);
    items_.emplace(r.number, std::move(r));
  }

  st = Statement(db_, "SELECT item, name, data FROM attachments ORDER BY item, idx");
  while (st.Step()) {
    auto it = items_.find(ColumnNumber(st, 0));
    if (it == items_.end()) continue;
    AttachmentData a;
    a.name = st.ColumnText(1);
    const std::string_view data = st.ColumnView(2);
    a.data.assign(data.begin(), data.end());
    it->second.attachments.push_back(std::move(a));
  }

  nextNumber_ = static_cast<std::uint32_t>(
      std::min<std::int64_t>(std::max<std::int64_t>(next, std::int64_t{maxNumber} + 1),
                             std::numeric_limits<std::uint32_t>::max()));
  nextSeq_ = maxSeq + 1;
}

}  // namespace host::detail
