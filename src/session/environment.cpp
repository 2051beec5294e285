/*
 * Works out where profiles live from environment variables: an explicit home variable first, then
 * a folder under HOME, then a relative folder. It maps a profile name or path to its folder, and
 * checks that a profile is there only when ExistingProfileDir is used.
 */
#include "session/environment.hpp"

#include <cstdlib>

#include "host/profile.hpp"

namespace session {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one set to empty text both give the empty string, so callers treat them
  // alike.
  return v ? std::string(v) : std::string();
}

}  // namespace

std::filesystem::path PlexisyncHome() {
  std::string home = Env("PLEXISYNC_HOME");
  if (!home.empty()) return std::filesystem::path(home);
  std::string user = Env("HOME");
  if (!user.empty()) return std::filesystem::path(user) / ".local" / "share" / "plexisync";
  return std::filesystem::path(".plexisync");
}

std::string DefaultProfileName() {
  std::string name = Env("PLEXISYNC_PROFILE");
  return name.empty() ? std::string("default") : name;
}

std::filesystem::path ProfileDir(std::string_view nameOrPath, const std::filesystem::path& home) {
  if (nameOrPath.empty()) throw InputError("empty profile name");
  // Any slash makes the text a path that is taken as it stands, relative or absolute, so "./x"
  // skips the name checks below.
  if (nameOrPath.find('/') != std::string_view::npos) return std::filesystem::path(nameOrPath);
  if (nameOrPath == "." || nameOrPath == "..") {
    throw InputError("bad profile name: " + std::string(nameOrPath));
  }
  return home / std::string(nameOrPath);
}

std::filesystem::path ExistingProfileDir(std::string_view nameOrPath, const std::filesystem::path& home) {
  std::filesystem::path dir = ProfileDir(nameOrPath, home);
  if (!host::Profile::Exists(dir)) {
    throw NoSuchProfileError("no such profile: " + std::string(nameOrPath) + " (no profile in " + dir.string() + ")");
  }
  return dir;
}

std::filesystem::path DefaultPostOffice(const std::filesystem::path& home) { return home / "postoffice"; }

}  // namespace session
