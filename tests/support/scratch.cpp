/*
 * Makes a per-test folder under the temporary directory, named from a tag, the pid and a counter,
 * and lists or removes it on request.
 */
#include "support/scratch.hpp"

#include <unistd.h>

#include <atomic>

namespace platform {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  path_ = fs::temp_directory_path() /
          ("plexisync-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  // Clears anything a former run with the same pid may have left.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

std::set<std::string> ScratchDir::Listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // The error_code form turns a missing or unreadable folder into a short or empty set instead of
  // an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

void ScratchDir::Remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace platform
