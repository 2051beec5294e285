#pragma once
// The first line of an update mail's text: the shared folder's path
// (storage/paths.hpp) followed by ":EndOfPath:", by which the receiving
// side finds or makes its copy of the folder.
#include <memory>
#include <string>
#include <string_view>

namespace host {
class Folder;
}

namespace plexisync {

class Context;

inline constexpr const char* kEndOfPath = ":EndOfPath:";

// The folder's path text followed by ":EndOfPath:". Logs under "Get_Path"
// and returns "".
std::string Get_Path(Context& ctx, const std::shared_ptr<host::Folder>& folder);

// True when the text names a folder at all (it holds ":EndOfPath:").
bool HasPathLine(std::string_view text);

// The text before the first ":EndOfPath:", trailing blanks removed. Logs
// under "Extract_Path" and returns "" when there is no such marker.
std::string Extract_Path(Context& ctx, const std::string& text);

}  // namespace plexisync
