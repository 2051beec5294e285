// The expansion of %NAME% references (environment.hpp).
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {

std::string ExpandEnvironmentStrings(
    std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    if (lookup) return lookup(name);
    // getenv needs a C string; a name holding NUL or '=' names no variable.
    if (name.empty() || name.find('\0') != name.npos || name.find('=') != name.npos) return std::nullopt;
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == text.npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const std::size_t close = text.find('%', open + 1);
    if (close == text.npos) {
      // A lone '%' and whatever follows stay as they are.
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = find(name);
    if (value) {
      out += *value;
    } else {
      // An unknown reference is kept whole, percent signs included.
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}

}  // namespace platform
