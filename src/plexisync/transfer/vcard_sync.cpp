#include "plexisync/transfer/vcard_sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "platform/textfile.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/transfer/vcard_mapping.hpp"

namespace plexisync {
namespace {

// A contact made from a card keeps the card's identity with it (hidden,
// not one of its fields), so that a save whose mapping entry was not
// written yet (the process killed in between) is still found by the next
// import and not made twice.
constexpr const char* kIdentityProperty = "PlexisyncCardIdentity";

// New contacts' mapping entries are written this many at a time.
constexpr std::size_t kMappingBatch = 64;

std::string Shown(const std::filesystem::path& p) { return p.string(); }

// Reads the fields of contacts through the safe item, so that no security
// question is asked for the guarded ones of each contact.
class FieldReader {
 public:
  explicit FieldReader(Context& ctx) : safe_(ctx.app().CreateSafeContactItem()) {}

  vcard::FieldTexts Read(const std::shared_ptr<host::ContactItem>& contact) {
    safe_->SetItem(contact);
    vcard::FieldTexts out;
    for (std::size_t i = 0; i < kContactFieldCount; ++i) out[i] = safe_->Text(kContactFields[i].property);
    return out;
  }

 private:
  std::shared_ptr<host::SafeContactItem> safe_;
};

struct Local {
  std::shared_ptr<host::ContactItem> item;
  std::string identity;
  bool mapped = false;  // the mapping entry holds its identity
};

// The contacts of the folder with their identities: the mapping entry, else
// the identity a card gave it, else its own entry id (made here, never sent).
std::vector<Local> ContactsOf(Context& ctx, const std::shared_ptr<host::Folder>& folder) {
  const std::string folderId = folder->EntryID();
  std::unordered_map<std::string, std::string, platform::IgnoreCaseHash, platform::IgnoreCaseEqual> mapping;
  for (auto& [name, text] : ctx.reg().GetAllValueTexts(MappingKeyPath(ctx, folderId))) {
    mapping.emplace(std::move(name), std::move(text));
  }
  std::vector<Local> out;
  auto items = folder->Items();
  const int count = items->Count();
  out.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 1; i <= count; ++i) {
    auto contact = std::dynamic_pointer_cast<host::ContactItem>(items->Item(i));
    if (!contact) continue;
    Local l;
    l.item = contact;
    const std::string id = contact->EntryID();
    if (auto m = mapping.find(id); m != mapping.end() && platform::Trim(m->second) != "0" &&
                                   !platform::Trim(m->second).empty()) {
      l.identity = platform::Trim(m->second);
      l.mapped = true;
    } else if (std::string kept = contact->UserProperty(kIdentityProperty); !kept.empty()) {
      l.identity = kept;
    } else {
      l.identity = id;
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Sets one field; the reason when the client refuses the value ("" when set).
std::string SetField(host::ContactItem& contact, std::size_t field, const std::string& text) {
  try {
    contact.SetText(kContactFields[field].property, text);
    return {};
  } catch (const std::exception& e) {
    return std::string(kContactFields[field].property) + " cannot hold the value: " + e.what();
  }
}

// The file of a card in a vdir: "<identity>.vcf". An identity that came
// with an update mail may hold any character; one that is not the usual 48
// hexadecimal digits gets a file name derived from it (as a foreign UID gets
// an identity), so that no identity can name a file outside the vdir.
std::string FileNameOf(const std::string& identity) { return vcard::IdentityFromUid(identity) + ".vcf"; }

void RequireContactsFolder(const std::shared_ptr<host::Folder>& folder) {
  if (!folder) throw VCardError("no folder");
  if (folder->DefaultItemType() != host::kContactItem) {
    throw VCardError("\"" + folder->Name() + "\" is not a contacts folder");
  }
}

}  // namespace

bool IsCardFile(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 4 && platform::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".vcf");
}

VCardReport ExportVCards(Context& ctx, const std::shared_ptr<host::Folder>& folder, const std::filesystem::path& path,
                         vcard::Version version, const VCardProgress& progress, bool replace) {
  RequireContactsFolder(folder);
  const bool toFile = IsCardFile(path);
  if (toFile && platform::FolderExists(path)) throw VCardError(Shown(path) + " is a folder, not a .vcf file");
  if (!toFile && platform::FileExists(path)) {
    throw VCardError(Shown(path) + " is not a folder (a file of cards must end in .vcf)");
  }
  VCardReport report;
  const auto contacts = ContactsOf(ctx, folder);
  FieldReader reader(ctx);
  std::unordered_set<std::string> identities;
  std::unordered_set<std::string> fileNames;
  std::string all;  // the file's text
  const std::string folderId = folder->EntryID();
  const std::filesystem::path mark = path / kVdirMark;
  bool markIt = false;
  if (!toFile) {
    try {
      // Mirroring removes the cards the folder does not hold: a vdir of
      // someone's address book given by mistake would lose them all (and,
      // through vdirsyncer, the server and the phone would too).
      if (platform::FolderExists(path)) {
        const std::size_t cards = platform::FilesEndingWith(path, ".vcf").size();
        std::string marked = platform::FileExists(mark) ? platform::ReadTextFile(mark, 4096) : std::string();
        while (!marked.empty() && (marked.back() == '\n' || marked.back() == '\r' || marked.back() == ' ')) {
          marked.pop_back();
        }
        if (cards > 0 && marked != folderId && !replace) {
          throw VCardError(Shown(path) + " holds " + std::to_string(cards) +
                           " cards that were not exported from this folder; export into an empty folder, or give "
                           "--replace to make it this folder's copy (its other cards are removed)");
        }
        markIt = marked != folderId;
      } else {
        platform::MakeFolders(path);
        markIt = true;
      }
    } catch (const VCardError&) {
      throw;
    } catch (const std::exception& e) {
      throw VCardError(e.what());
    }
  }
  std::vector<std::filesystem::path> written;  // to be flushed to disk before the end
  std::size_t done = 0;
  for (const auto& local : contacts) {
    if (progress) progress(done, contacts.size());
    ++done;
    if (!identities.insert(local.identity).second) {
      report.skipped.push_back(VCardReport::Skipped{local.item->FullName(), 0,
                                                    "another contact of the folder has the same identity " +
                                                        local.identity + "; only the first is written"});
      continue;
    }
    const std::string card = vcard::WriteCard(vcard::ContactToProperties(reader.Read(local.item), local.identity,
                                                                         version),
                                              version);
    if (toFile) {
      all += card;
      ++report.written;
      continue;
    }
    const std::string name = FileNameOf(local.identity);
    fileNames.insert(name);
    const std::filesystem::path file = path / name;
    try {
      if (platform::FileHolds(file, card)) {
        ++report.unchanged;
        continue;
      }
      platform::WriteScratchFile(file, card);
      written.push_back(file);
    } catch (const std::exception& e) {
      throw VCardError(e.what());
    }
    ++report.written;
  }
  if (progress) progress(contacts.size(), contacts.size());
  try {
    if (toFile) {
      platform::WriteTextFile(path, all);
      return report;
    }
    // What the folder no longer holds leaves the vdir.
    for (const auto& file : platform::FilesEndingWith(path, ".vcf")) {
      if (fileNames.count(file.filename().string()) > 0) continue;
      if (platform::DeleteFile(file)) ++report.removed;
    }
    if (markIt) {
      platform::WriteScratchFile(mark, folderId + "\n");
      written.push_back(mark);
    }
    if (!written.empty() || report.removed > 0) platform::SyncWrittenFiles(path, written);
  } catch (const VCardError&) {
    throw;
  } catch (const std::exception& e) {
    throw VCardError(e.what());
  }
  return report;
}

VCardReport ImportVCards(Context& ctx, const std::shared_ptr<host::Folder>& folder, const std::filesystem::path& path,
                         bool mirror, const VCardProgress& progress) {
  RequireContactsFolder(folder);
  VCardReport report;

  // The files: one named, or every .vcf of a vdir.
  std::vector<std::filesystem::path> files;
  if (IsCardFile(path) && !platform::FolderExists(path)) {
    if (!platform::FileExists(path)) throw VCardError("no such file: " + Shown(path));
    files.push_back(path);
  } else {
    if (!platform::FolderExists(path)) throw VCardError("no such folder: " + Shown(path));
    try {
      files = platform::FilesEndingWith(path, ".vcf");
    } catch (const std::exception& e) {
      throw VCardError(e.what());
    }
  }

  struct Source {
    std::string file;
    vcard::Card card;
  };
  std::vector<Source> cards;
  for (const auto& file : files) {
    std::string text;
    try {
      text = platform::ReadTextFile(file, vcard::kMaxFileBytes);
    } catch (const platform::FileError& e) {
      const std::string why = e.reason() == "File too large" ? "the file is larger than 256 MB" : e.what();
      if (files.size() == 1) throw VCardError(Shown(file) + ": " + why);
      report.skipped.push_back(VCardReport::Skipped{Shown(file), 0, why});
      continue;
    }
    auto read = vcard::ReadCards(text);
    for (auto& p : read.problems) report.skipped.push_back(VCardReport::Skipped{Shown(file), p.line, p.reason});
    for (auto& c : read.cards) cards.push_back(Source{Shown(file), std::move(c)});
  }

  const std::string folderId = folder->EntryID();
  auto locals = ContactsOf(ctx, folder);
  std::unordered_map<std::string, std::size_t> byIdentity;
  for (std::size_t i = 0; i < locals.size(); ++i) byIdentity.emplace(locals[i].identity, i);

  // Mapping entries that are missing (a card's contact saved before a kill)
  // are written with the first batch.
  std::vector<std::pair<std::string, std::string>> mappings;
  for (const auto& l : locals) {
    if (!l.mapped && l.identity != l.item->EntryID()) mappings.emplace_back(l.item->EntryID(), l.identity);
  }
  const auto writeMappings = [&] {
    if (mappings.empty()) return;
    if (!ctx.reg().SetTextValues(MappingKeyPath(ctx, folderId), mappings)) {
      throw VCardError("the identities of the new contacts could not be written to the sharing database");
    }
    mappings.clear();
  };

  FieldReader reader(ctx);
  std::unordered_map<std::string, std::string> seen;  // identity -> "file:line" of its card
  const auto& defaults = vcard::DefaultFields();
  std::size_t done = 0;
  try {
  for (const auto& source : cards) {
    if (progress) progress(done, cards.size());
    ++done;
    const std::string where = source.file + ":" + std::to_string(source.card.line);
    std::vector<std::string> notes = source.card.notes;
    const vcard::FieldTexts fields = vcard::CardToFields(source.card, notes);
    for (const auto& n : notes) report.notes.push_back(where + ": " + n);
    const std::string uid = vcard::CardUid(source.card);
    const std::string identity = uid.empty() ? vcard::IdentityFromContent(fields) : vcard::IdentityFromUid(uid);
    if (auto [it, fresh] = seen.emplace(identity, where); !fresh) {
      report.skipped.push_back(VCardReport::Skipped{source.file, source.card.line,
                                                    "the same UID as the card at " + it->second});
      continue;
    }
    if (auto found = byIdentity.find(identity); found != byIdentity.end()) {
      auto& contact = locals[found->second].item;
      const vcard::FieldTexts current = reader.Read(contact);
      bool changed = false;
      std::string refused;
      for (std::size_t i = 0; i < kContactFieldCount && refused.empty(); ++i) {
        if (current[i] == fields[i]) continue;
        refused = SetField(*contact, i, fields[i]);
        changed = true;
      }
      if (!refused.empty()) {
        // Nothing of the card is kept: the contact is read again as it was saved.
        contact = std::dynamic_pointer_cast<host::ContactItem>(ctx.app().Session()->GetItemFromID(contact->EntryID()));
        report.skipped.push_back(VCardReport::Skipped{source.file, source.card.line, refused});
        if (!contact) throw VCardError("a contact of the folder could not be read again");
        continue;
      }
      if (!changed) {
        ++report.unchanged;
        continue;
      }
      contact->Save();
      ++report.updated;
      continue;
    }
    auto made = std::dynamic_pointer_cast<host::ContactItem>(folder->Items()->Add(host::kContactItem));
    if (!made) throw VCardError("the folder did not make a contact");
    std::string refused;
    for (std::size_t i = 0; i < kContactFieldCount && refused.empty(); ++i) {
      if (fields[i] != defaults[i]) refused = SetField(*made, i, fields[i]);
    }
    if (!refused.empty()) {
      report.skipped.push_back(VCardReport::Skipped{source.file, source.card.line, refused});
      continue;  // never saved: the new item is dropped
    }
    made->SetUserProperty(kIdentityProperty, identity);
    made->Save();
    ++report.created;
    mappings.emplace_back(made->EntryID(), identity);
    byIdentity.emplace(identity, locals.size());
    locals.push_back(Local{made, identity, true});
    if (mappings.size() >= kMappingBatch) writeMappings();
  }
  } catch (...) {
    // What was saved before the failure keeps its identity.
    try {
      writeMappings();
    } catch (...) {
    }
    throw;
  }
  writeMappings();
  if (progress) progress(cards.size(), cards.size());

  if (mirror) {
    if (!report.skipped.empty()) {
      report.notes.push_back("nothing removed: some cards could not be read, and their contacts must not go");
    } else {
      for (auto& l : locals) {
        if (seen.count(l.identity) > 0) continue;
        l.item->Delete();
        ++report.removed;
      }
    }
  }
  return report;
}

}  // namespace plexisync
