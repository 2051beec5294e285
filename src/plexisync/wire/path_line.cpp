#include "plexisync/wire/path_line.hpp"

#include <vector>

#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/storage/paths.hpp"

namespace plexisync {

std::string Get_Path(Context& ctx, const std::shared_ptr<host::Folder>& folder) {
  return ProtectOr(ctx, "Get_Path", std::string(), [&] {
    if (!folder) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    // The names from the folder up; the walk stops at the session above the
    // store's top folder. The session is recognised by its kind rather than
    // by its default value "Mapi", which a folder could carry as its name.
    std::vector<std::string> names;
    std::shared_ptr<host::Folder> x = folder;
    while (x) {
      names.push_back(x->Name());
      auto parent = x->Parent();
      if (std::dynamic_pointer_cast<host::NameSpace>(parent)) break;
      x = std::dynamic_pointer_cast<host::Folder>(parent);
      if (!x) throw AddinError(kErrInvalidCall, "Folder parent is neither a folder nor the session");
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it != names.rbegin()) path += kPathSeparator;
      path += *it;
    }
    return platform::Trim(path) + kPathSeparator + kEndOfPath;
  });
}

bool HasPathLine(std::string_view text) { return text.find(kEndOfPath) != std::string_view::npos; }

std::string Extract_Path(Context& ctx, const std::string& text) {
  return ProtectOr(ctx, "Extract_Path", std::string(), [&] {
    const long pos = platform::InStr(text, kEndOfPath);
    if (pos == 0) throw AddinError(kErrInvalidCall, "Invalid procedure call or argument");
    return platform::RTrim(platform::Left(text, pos - 1));
  });
}

}  // namespace plexisync
