/*
 * Runs test code and outside programs in child processes and reads how they ended. RunInChild
 * pairs ForkChild with WaitChild, and ExitedWith and KilledBy read the wait status that WaitChild
 * returns. StartProgram puts a program's output on a chosen descriptor, while RunCommand captures
 * output through popen. Pipe owns two descriptors that CloseRead and CloseWrite set to -1 once
 * closed, so the destructor never closes one twice.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {

pid_t ForkChild(const std::function<int()>& body) {
  // Flushing first keeps stdio buffers from being copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // Both the parent (child pid) and a failed fork (-1) return here; only the child goes on.
  if (pid != 0) return pid;
  int code = kChildThrew;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code);
}

int WaitChild(pid_t pid) {
  int status = 0;
  // Retries only on EINTR; any other failure gives -1, which ExitedWith and KilledBy both reject.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ForkChild(body);
  return pid < 0 ? -1 : WaitChild(pid);
}

bool ExitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool KilledBy(int status, int signal) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal; }

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& cwd, int outFd) {
  std::vector<char*> args;
  // The argument array is built before fork so that the child allocates nothing.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork in a threaded program.
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(outFd >= 0 ? outFd : null, 1);
  ::dup2(null, 2);
  // Where close_range fails, descriptors 3 to 4095 are closed one by one.
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
  }
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  // Appending 2>&1 sends the command's error stream into the same pipe.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    output = std::string("cannot run the command: ") + std::strerror(errno);
    return -1;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Each quote ends the quoted run, adds an escaped quote and reopens the run, so it's becomes
    // 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Pipe::Pipe() {
  if (::pipe(fds_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

bool Pipe::Send(char byte) {
  ssize_t n;
  do {
    n = ::write(fds_[1], &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

bool Pipe::Receive(char* byte) {
  char c = 0;
  ssize_t n;
  do {
    n = ::read(fds_[0], &c, 1);
  } while (n < 0 && errno == EINTR);
  // A null pointer lets a caller wait for a byte without keeping it.
  if (n == 1 && byte != nullptr) *byte = c;
  return n == 1;
}

void Pipe::CloseRead() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  fds_[0] = -1;
}

void Pipe::CloseWrite() {
  if (fds_[1] >= 0) ::close(fds_[1]);
  fds_[1] = -1;
}

}  // namespace platform
