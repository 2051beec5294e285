#pragma once
// Child processes for tests: a function of the test run in a forked child,
// a program started with its output on a descriptor, a shell command whose
// output is read, and a pipe that carries one byte of news between them.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The exit code of a child whose function threw.
inline constexpr int kChildThrew = 2;

// Forks a child that runs `body` and ends with _exit and the code it
// returned (kChildThrew when it threw), so that nothing of the test (its
// destructors, atexit handlers, buffered output) runs twice. Buffered
// output is flushed before the fork. The pid, or -1 when fork failed.
pid_t ForkChild(const std::function<int()>& body);

// Waits for a child, through interruptions; its wait status, or -1 when
// waitpid failed.
int WaitChild(pid_t pid);

// ForkChild, then WaitChild: the wait status of `body`'s child.
int RunInChild(const std::function<int()>& body);

// Whether a wait status is a normal exit with `code`, or an end by `signal`.
bool ExitedWith(int status, int code = 0);
bool KilledBy(int status, int signal);

// Starts the program `argv` (looked up in PATH) in `cwd`, with standard
// input and error on /dev/null and standard output on `outFd` (/dev/null
// when -1), no other descriptor inherited. The pid, or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& cwd, int outFd = -1);

// Runs `command` with /bin/sh, its standard output and error together into
// `output`. The exit code, or -1 when it did not end normally.
int RunCommand(const std::string& command, std::string& output);

// `s` quoted for /bin/sh.
std::string ShellQuote(const std::string& s);

// A pipe between the test and its children. The usual uses: a child says
// that it got somewhere (Send) and the test waits for it (Receive); or a
// gate that holds children (Receive) until the test closes it
// (CloseWrite; each child closes its own write end first).
class Pipe {
 public:
  Pipe();  // throws std::system_error when no pipe can be made
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Writes one byte; false when it could not.
  bool Send(char byte = 1);
  // Reads one byte, through interruptions; false at the end (every write
  // end closed) or on an error.
  bool Receive(char* byte = nullptr);
  void CloseRead();
  void CloseWrite();
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace platform
