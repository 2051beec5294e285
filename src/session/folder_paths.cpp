/*
 * Turns slash-separated folder paths into host folder objects and back again. SplitFolderPath
 * undoes the escapes that EscapeFolderName writes for FullPath, so a printed path splits back into
 * the same names. Lookup walks child folders by exact name, first from a top folder matching the
 * first name and then from the session's first top folder. Creation reuses that walk to find the
 * deepest existing ancestor and adds the rest as contacts folders.
 */
#include "session/folder_paths.hpp"

#include "host/object_model.hpp"
#include "session/errors.hpp"

namespace session {
namespace {

// The subfolder whose name equals `name` exactly; null when none.
std::shared_ptr<host::Folder> Child(const host::Folder& parent, const std::string& name) {
  auto folders = parent.Folders();
  const int count = folders->Count();
  // The host collections are indexed from 1 to Count inclusive.
  for (int i = 1; i <= count; ++i) {
    auto f = folders->Item(i);
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// Walks `names` from `start` down; the deepest folder reached and how many
// names it took.
std::pair<std::shared_ptr<host::Folder>, std::size_t> Walk(std::shared_ptr<host::Folder> start,
                                                           const std::vector<std::string>& names,
                                                           std::size_t first) {
  std::size_t used = first;
  while (used < names.size()) {
    auto next = Child(*start, names[used]);
    // The walk stops at the first missing name, and the count returned tells how far the path
    // matched; with first set to 1, a result of 1 means nothing below the top folder matched.
    if (!next) break;
    start = std::move(next);
    ++used;
  }
  return {start, used};
}

std::shared_ptr<host::Folder> TopFolderNamed(host::NameSpace& session, const std::string& name) {
  auto tops = session.Folders();
  const int count = tops->Count();
  for (int i = 1; i <= count; ++i) {
    auto f = tops->Item(i);
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// The session's first top folder is taken as the default store's top.
std::shared_ptr<host::Folder> DefaultTop(host::NameSpace& session) { return session.Folders()->Item(1); }

}  // namespace

std::vector<std::string> SplitFolderPath(std::string_view path) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // A backslash escapes only a following slash or backslash: a\/b gives the one name a/b, while
    // a\x keeps its backslash as an ordinary character.
    if (c == '\\' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '\\')) {
      name += path[++i];
    } else if (c == '/') {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  if (names.empty()) throw InputError("empty folder path: \"" + std::string(path) + "\"");
  return names;
}

std::string EscapeFolderName(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/') {
      escaped += "\\/";
    } else if (c == '\\' && (i + 1 == name.size() || name[i + 1] == '/' || name[i + 1] == '\\')) {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::shared_ptr<host::Folder> FindFolder(host::NameSpace& session, std::string_view path) {
  const auto names = SplitFolderPath(path);
  if (auto top = TopFolderNamed(session, names.front())) {
    auto [folder, used] = Walk(top, names, 1);
    if (used == names.size()) return folder;
  }
  // This is also tried when the first name matches a top folder but the rest does not, so a
  // default-store folder that shares a top folder's name is still found.
  auto [folder, used] = Walk(DefaultTop(session), names, 0);
  if (used == names.size()) return folder;
  return nullptr;
}

std::shared_ptr<host::Folder> ResolveFolder(host::NameSpace& session, std::string_view path) {
  auto folder = FindFolder(session, path);
  if (!folder) throw InputError("no such folder: " + std::string(path));
  return folder;
}

CreatedFolder AddContactsFolder(host::NameSpace& session, std::string_view path) {
  const auto names = SplitFolderPath(path);
  if (FindFolder(session, path)) throw InputError("folder already exists: " + std::string(path));
  // Take the longer existing start: from a named top folder or from the default store's top.
  std::shared_ptr<host::Folder> at;
  std::size_t used = 0;
  if (auto top = TopFolderNamed(session, names.front())) {
    std::tie(at, used) = Walk(top, names, 1);
  }
  // A used value of 1 means only the top folder itself matched. The default walk then wins if it
  // matched at least one name: for path A/B, with a top folder A and a default-store subfolder A,
  // the new B goes under the default store's A.
  if (!at || used == 1) {
    auto [fromDefault, usedDefault] = Walk(DefaultTop(session), names, 0);
    if (!at || usedDefault > 0) {
      at = fromDefault;
      used = usedDefault;
    }
  }
  CreatedFolder result;
  for (std::size_t i = used; i < names.size(); ++i) {
    // Each new folder becomes the parent of the next, so missing parents are made in path order
    // and recorded parents first.
    at = at->Folders()->Add(names[i], host::kFolderTypeContacts);
    result.created.push_back(FullPath(*at));
  }
  result.folder = at;
  return result;
}

std::string FullPath(const host::Folder& folder) {
  // The names from the folder up to its store's top folder, whose parent is
  // the session.
  std::vector<std::string> names{folder.Name()};
  // The cast gives null once the parent is not a Folder, which ends the climb at the store's top
  // folder.
  for (auto up = std::dynamic_pointer_cast<host::Folder>(folder.Parent()); up;
       up = std::dynamic_pointer_cast<host::Folder>(up->Parent())) {
    names.push_back(up->Name());
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += "/";
    path += EscapeFolderName(*it);
  }
  return path;
}

}  // namespace session
