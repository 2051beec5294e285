#pragma once
// A scratch folder for a test: a folder of its own under the system's
// temporary folder, empty when made and removed with everything in it when
// the object goes; and a working folder for the length of a scope.
#include <filesystem>
#include <set>
#include <string>

namespace platform {

class ScratchDir {
 public:
  // The folder is named "plexisync-<tag>-<process id>-<counter>": unique
  // among the scratch folders of all tests running at once, and short enough
  // for the Unix socket paths the mail servers make inside it. A folder of
  // that name left by an earlier process of the same id is emptied.
  explicit ScratchDir(const std::string& tag = "test");
  ~ScratchDir() { Remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // The names of the entries in the folder itself (not below it).
  std::set<std::string> Listing() const { return Listing(path_); }
  static std::set<std::string> Listing(const std::filesystem::path& dir);

  // Removes the folder and everything in it now (errors are passed over);
  // the destructor does it otherwise.
  void Remove() noexcept;

 private:
  std::filesystem::path path_;
};

// Makes `dir` (created when missing) the process's working folder until the
// object goes, then puts the earlier one back, also when a check fails.
class InWorkingFolder {
 public:
  explicit InWorkingFolder(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~InWorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  InWorkingFolder(const InWorkingFolder&) = delete;
  InWorkingFolder& operator=(const InWorkingFolder&) = delete;

 private:
  std::filesystem::path before_;
};

}  // namespace platform
