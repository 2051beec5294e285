/*
 * Provides whole-file reading, writing and listing on top of POSIX calls. Every errno is turned by
 * Reason into a FileError that names the path the caller gave. Fd owns each descriptor, so early
 * throws close it. WriteWhole writes a hidden temporary file beside the target and renames it over
 * the target, with an fsync first only for the durable variant. It falls back to rewriting in
 * place when the folder refuses new files. SyncWrittenFiles later flushes what the non-durable
 * variant left unforced.
 */
#include "platform/textfile.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace platform {

// Keeps reason and path apart for callers while the message reads "reason: path".
FileError::FileError(const std::string& reason, const std::filesystem::path& path)
    : std::runtime_error(reason + ": " + path.string()), reason_(reason), path_(path) {}

namespace {

// The reason for an errno value, in the words the error log shows.
std::string Reason(int err, const std::filesystem::path& path) {
  switch (err) {
    case ENOENT: {
      // Tell a missing folder from a missing file in an existing folder.
      std::filesystem::path dir = path.parent_path();
      // A bare file name has an empty parent, so the current folder is checked. An error from
      // is_directory counts as no folder and yields "Path not found".
      if (dir.empty()) dir = ".";
      std::error_code ec;
      return std::filesystem::is_directory(dir, ec) ? "File not found" : "Path not found";
    }
    case ENOTDIR:
      return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Permission denied";
    case EISDIR:
      return "Is a directory";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    case ENAMETOOLONG:
      return "File name too long";
    default:
      // Any other errno falls back to the system's own text.
      return std::strerror(err);
  }
}

[[noreturn]] void Throw(int err, const std::filesystem::path& path) {
  throw FileError(Reason(err, path), path);
}

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Close sets fd_ to -1, so a descriptor already closed is never closed twice.
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close may give (deferred write errors).
  int Close() {
    // fd_ is cleared even when close fails, so a failed close is not repeated by the destructor.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes all bytes; 0 on success, else the errno value.
int WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  // write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte. An
  // interrupted call is simply retried.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Plain in-place replacement, for a file whose folder does not let us create
// the temporary file next to it.
void WriteInPlace(const std::filesystem::path& file, const std::filesystem::path& shown,
                  std::string_view text) {
  // Without O_CREAT this only opens a file that already exists. O_TRUNC empties it before the
  // first byte is written.
  Fd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) Throw(errno, shown);
  if (int err = WriteAll(fd.get(), text)) Throw(err, shown);
  if (int err = fd.Close()) Throw(err, shown);
}

// Example: "/d/a.log" in process 42 with counter 0 gives "/d/.a.log.tmp42-0". The pid separates
// processes and the atomic counter separates threads. Staying in the target's folder lets rename
// replace the target directly.
std::filesystem::path TempNameFor(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  // Built by appending: GCC 12 at -O2 and above reports a false -Wrestrict
  // on `"literal" + std::string&&`.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

namespace {

void WriteWhole(const std::filesystem::path& path, std::string_view text, bool durable) {
  // A path such as "dir/" has no file name to replace.
  if (path.empty() || !path.has_filename()) throw FileError("Invalid file name", path);
  struct stat st {};
  // stat follows links, so `exists` and `st` describe the file the link points to.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Throw(EISDIR, path);
  // A symbolic link is written through: the file it points to is replaced,
  // the link stays. Errors still name the path the caller gave.
  std::filesystem::path target = path;
  std::error_code ec;
  if (exists && std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    // When canonical fails, target stays the link's own path, and the rename later replaces the
    // link itself.
    if (!ec) target = resolved;
  }

  std::filesystem::path temp;
  int fd_raw = -1;
  for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
    temp = TempNameFor(target);
    // O_EXCL refuses a name that already exists, so a leftover temporary is never reused. Only
    // EEXIST leads to another try, for at most 100 tries.
    fd_raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_raw < 0 && errno != EEXIST) break;
  }
  if (fd_raw < 0) {
    const int err = errno;
    // Falls back only for an existing file in a folder that refuses new entries but lets this file
    // be written. After 100 name clashes the EEXIST is thrown.
    if (exists && (err == EACCES || err == EPERM) && ::access(target.c_str(), W_OK) == 0) {
      WriteInPlace(target, path, text);
      return;
    }
    Throw(err, path);
  }
  Fd fd(fd_raw);
  // Each failure after the temporary exists removes it before throwing, so no hidden file is left
  // behind.
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    Throw(err, path);
  };
  // The replacement keeps the permissions of the file it replaces.
  if (exists) (void)::fchmod(fd.get(), st.st_mode & 07777);
  if (int err = WriteAll(fd.get(), text)) fail(err);
  // EINVAL means the file cannot be synced and is taken as success. Scratch writes skip the fsync.
  if (durable && ::fsync(fd.get()) != 0 && errno != EINVAL) fail(errno);
  // Closing before the rename surfaces deferred write errors while the old content is still in
  // place.
  if (int err = fd.Close()) fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
}

}  // namespace

void WriteTextFile(const std::filesystem::path& path, std::string_view text) { WriteWhole(path, text, true); }

void WriteScratchFile(const std::filesystem::path& path, std::string_view text) { WriteWhole(path, text, false); }

void AppendTextFile(const std::filesystem::path& path, std::string_view text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) Throw(errno, path);
  if (int err = WriteAll(fd.get(), text)) Throw(err, path);
  if (int err = fd.Close()) Throw(err, path);
}

std::string ReadTextFile(const std::filesystem::path& path) {
  // With the largest size_t as the limit, no file is refused.
  return ReadTextFile(path, std::numeric_limits<std::size_t>::max());
}

std::string ReadTextFile(const std::filesystem::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Throw(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Throw(errno, path);
  if (S_ISDIR(st.st_mode)) Throw(EISDIR, path);
  // Only a regular file's stated size can be checked before reading. Pipes and devices are bounded
  // by the loop.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) throw FileError("File too large", path);
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) ReserveBytes(out, static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno, path);
    }
    if (n == 0) break;
    // A file that grows while it is read (or is no regular file) is held to the same bound.
    if (static_cast<std::size_t>(n) > limit - out.size()) throw FileError("File too large", path);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool FileHolds(const std::filesystem::path& path, std::string_view expected) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file or folder means false. Other open errors throw.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    Throw(errno, path);
  }
  char buf[65536];
  std::size_t seen = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno, path);
    }
    // At end of file the contents match only if every expected byte was seen, so a shorter file is
    // false.
    if (n == 0) return seen == expected.size();
    const auto got = static_cast<std::size_t>(n);
    // seen never exceeds expected.size(), so the subtraction cannot wrap. A longer file fails as
    // soon as a chunk overruns: 7 bytes read against 5 expected gives false.
    if (got > expected.size() - seen || std::memcmp(buf, expected.data() + seen, got) != 0) return false;
    seen += got;
  }
}

std::vector<std::filesystem::path> FilesEndingWith(const std::filesystem::path& folder, std::string_view extension) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) Throw(ec.value(), folder);
  // An error from increment stays in ec and is thrown after the loop.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // An empty extension matches every name. A name equal to the extension, such as ".txt",
    // matches too.
    if (name.size() < extension.size() ||
        !EqualsIgnoreCase(std::string_view(name).substr(name.size() - extension.size()), extension)) {
      continue;
    }
    std::error_code typeError;
    // is_regular_file follows links. An entry whose type cannot be read is skipped rather than
    // thrown.
    if (it->is_regular_file(typeError)) out.push_back(it->path());
  }
  if (ec) Throw(ec.value(), folder);
  std::sort(out.begin(), out.end());
  return out;
}

bool FolderExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) Throw(ec.value(), folder);
  // Catches a path that exists as something other than a folder when create_directories reports no
  // error for it.
  if (!FolderExists(folder)) Throw(ENOTDIR, folder);
}

void SyncWrittenFiles(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) {
  // Beyond this many files one flush of the file system is cheaper than
  // a flush per file.
  constexpr std::size_t kFilesFlushedOneByOne = 64;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) Throw(errno, folder);
  // 65 files or more are flushed with a single syncfs of the folder's file system.
  if (files.size() > kFilesFlushedOneByOne) {
    if (::syncfs(dir.get()) != 0) Throw(errno, folder);
    return;
  }
  for (const auto& file : files) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Throw(errno, file);
    if (::fsync(fd.get()) != 0) Throw(errno, file);
  }
  // The folder is flushed last so that its entries, renames and removals included, reach the disk.
  if (::fsync(dir.get()) != 0) Throw(errno, folder);
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  const int err = errno;
  // A missing file or missing folder is not an error here.
  if (err == ENOENT || err == ENOTDIR) return false;
  Throw(err, path);
}

}  // namespace platform
