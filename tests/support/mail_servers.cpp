/*
 * Starts and stops the mail servers through scripts/mail-servers.sh and reads what the script
 * leaves in a fresh folder under /tmp. The constructor runs the script's start command, then fills
 * ports, pids, paths and passwords from servers.env and users. running_ tells Stop whether the
 * stop command still has to run. The other methods work on that folder directly: they read
 * Maildirs, count the upload log's lines and drop messages in. A constructor failure stops
 * whatever started and removes the folder before rethrowing.
 */
#include "support/mail_servers.hpp"

#include "support/child_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef PLEXISYNC_SOURCE_DIR
#error "PLEXISYNC_SOURCE_DIR must name the source tree (tests/support/CMakeLists.txt)"
#endif

namespace host {
namespace {

using platform::ShellQuote;

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Failing to open and a read error both throw with the path; an empty file gives an empty
  // string.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

int ToInt(const std::map<std::string, std::string>& env, const std::string& key) {
  auto it = env.find(key);
  if (it == env.end()) throw std::runtime_error("servers.env has no " + key);
  // A missing key throws here, and a value that is not a number makes std::stoi throw.
  return std::stoi(it->second);
}

void WriteAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    // write may take only part of the text, so the rest goes out on the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

MailServers::MailServers(const std::vector<std::string>& extraUsers, const SmtpVariant& smtp)
    : script_(fs::path(PLEXISYNC_SOURCE_DIR) / "scripts" / "mail-servers.sh") {
  char tmpl[] = "/tmp/plexisync-mail.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    throw std::runtime_error(std::string("MailServers: cannot make a temporary folder: ") + std::strerror(errno));
  }
  dir_ = tmpl;
  // Every path and user is shell-quoted, because the command runs through /bin/sh.
  std::string command = "bash " + ShellQuote(script_.string()) + " start " + ShellQuote(dir_.string());
  for (const auto& user : extraUsers) command += " --user " + ShellQuote(user);
  auto variant = [&](const char* option, std::uint64_t value) {
    // Zero leaves an option out, so a default SmtpVariant passes none; sizeLimit 1000 adds "
    // --smtp-size-limit 1000".
    if (value != 0) command += std::string(" ") + option + " " + std::to_string(value);
  };
  variant("--smtp-size-limit", smtp.sizeLimit);
  variant("--smtp-quiet-size-limit", smtp.quietSizeLimit);
  // Negative counts are clamped to 0, so they are left out too.
  variant("--smtp-refuse-mail", static_cast<std::uint64_t>(std::max(smtp.refuseMail, 0)));
  variant("--smtp-reply-delay", static_cast<std::uint64_t>(std::max(smtp.replyDelaySeconds, 0)));
  std::string output;
  int status = platform::RunCommand(command, output);
  if (status != 0) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw std::runtime_error("MailServers: " + script_.string() + " start failed (exit status " +
                             std::to_string(status) + "):\n" + output);
  }
  // Set before parsing so that Stop in the handler below shuts down servers that did start.
  running_ = true;
  try {
    std::map<std::string, std::string> env;
    std::istringstream lines(ReadFile(dir_ / "servers.env"));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      // Each line is KEY=VALUE, split at the first '='. Lines without one are skipped, and a later
      // duplicate key wins.
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    imapsPort_ = ToInt(env, "IMAPS_PORT");
    imapPort_ = ToInt(env, "IMAP_PORT");
    smtpsPort_ = ToInt(env, "SMTPS_PORT");
    smtpPort_ = ToInt(env, "SMTP_PORT");
    dovecotPid_ = ToInt(env, "DOVECOT_PID");
    smtpPid_ = ToInt(env, "SMTP_PID");
    mailUid_ = ToInt(env, "MAIL_UID");
    mailGid_ = ToInt(env, "MAIL_GID");
    caFile_ = env.at("CA_FILE");
    instanceName_ = env.at("DOVECOT_INSTANCE");
    mailDir_ = env.at("MAIL_DIR");
    uploads_ = env.at("SMTP_UPLOADS");
    std::istringstream users(ReadFile(dir_ / "users"));
    for (std::string line; std::getline(users, line);) {
      auto colon = line.find(':');
      // The users file holds name:password lines, split at the first colon.
      if (colon != std::string::npos) passwords_[line.substr(0, colon)] = line.substr(colon + 1);
    }
  } catch (...) {
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

MailServers::~MailServers() {
  try {
    // Stop can throw, and an exception leaving a destructor would end the program.
    Stop();
  } catch (...) {
  }
  // Setting KEEP_MAIL_SERVERS keeps the folder so it can be inspected after the test.
  if (std::getenv("KEEP_MAIL_SERVERS") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void MailServers::Stop() {
  if (!running_) return;
  // Cleared before the script runs, so the destructor does not retry a failed stop.
  running_ = false;
  std::string output;
  int status = platform::RunCommand("bash " + ShellQuote(script_.string()) + " stop " + ShellQuote(dir_.string()), output);
  if (status != 0) {
    throw std::runtime_error("MailServers: stopping the servers failed:\n" + output);
  }
}

std::string MailServers::ImapsUrl() const { return "imaps://127.0.0.1:" + std::to_string(imapsPort_); }
std::string MailServers::ImapUrl() const { return "imap://127.0.0.1:" + std::to_string(imapPort_); }
std::string MailServers::SmtpsUrl() const { return "smtps://127.0.0.1:" + std::to_string(smtpsPort_); }
std::string MailServers::SmtpUrl() const { return "smtp://127.0.0.1:" + std::to_string(smtpPort_); }

const std::string& MailServers::Password(const std::string& user) const {
  auto it = passwords_.find(user);
  if (it == passwords_.end()) throw std::out_of_range("MailServers: no user " + user);
  return it->second;
}

std::string MailServers::Address(const std::string& user) const { return user + "@example.org"; }

fs::path MailServers::Maildir(const std::string& user) const { return mailDir_ / user / "Maildir"; }

int MailServers::SmtpUploads() const {
  std::ifstream in(uploads_);
  int n = 0;
  // Counts non-empty lines; a missing log reads as 0 because the stream never opens.
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

std::vector<std::string> MailServers::ReadMessages(const std::string& user) const {
  std::vector<fs::path> files;
  for (const char* sub : {"new", "cur"}) {
    // directory_iterator throws when new/ or cur/ is missing.
    for (const auto& entry : fs::directory_iterator(Maildir(user) / sub)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Sorting by file name merges new/ and cur/ into one order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const auto& f : files) texts.push_back(ReadFile(f));
  return texts;
}

fs::path MailServers::DropMessage(const std::string& user, std::string_view text) const {
  static std::atomic<unsigned> counter{0};
  const fs::path maildir = Maildir(user);
  // Time, pid and a counter make the name unique across processes and across calls within one
  // process; O_EXCL below refuses any clash.
  const std::string name = std::to_string(::time(nullptr)) + ".T" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++) + ".plexisync-test";
  const fs::path tmp = maildir / "tmp" / name;
  const fs::path target = maildir / "new" / name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
  try {
    WriteAll(fd, text, tmp);
    // Only root can hand the file to the mail user; for other users the file keeps its owner.
    if (::geteuid() == 0 && ::fchown(fd, static_cast<uid_t>(mailUid_), static_cast<gid_t>(mailGid_)) != 0) {
      throw std::runtime_error("cannot hand " + tmp.string() + " to the mail user: " + std::strerror(errno));
    }
    if (::fsync(fd) != 0) throw std::runtime_error("cannot flush " + tmp.string() + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // close can report a delayed write error, so its result is checked.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  // The rename makes the whole message appear in new/ at once, never half written.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot move " + tmp.string() + " into new/: " + std::strerror(errno));
  }
  return target;
}

}  // namespace host
