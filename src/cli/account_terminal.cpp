/*
 * Reads a password from the terminal with echo off, and builds a progress callback that redraws
 * one terminal line per step. The password reader opens /dev/tty itself rather than using standard
 * input, and puts back the saved terminal settings before it returns. It returns nothing when
 * there is no terminal or when input ends before anything is typed. The progress callback keeps
 * the last step, percent and line length in shared state, so each call can tell whether to skip,
 * redraw, pad or end the line.
 */
#include "cli/account_terminal.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "cli/terminal_user.hpp"

namespace cli {
namespace {

// Loops because write may take fewer bytes than asked. EINTR retries; any other error or a
// zero-byte write gives up silently.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> AskPasswordAtTerminal(const std::string& prompt) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  termios saved{};
  const bool haveAttrs = tcgetattr(fd, &saved) == 0;
  if (!haveAttrs) return std::nullopt;
  termios quiet = saved;
  // Clearing ECHO hides the typed characters, while ECHONL still echoes the Enter key so the
  // cursor leaves the prompt line.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  WriteAll(fd, prompt);
  // TCSAFLUSH discards anything typed before the prompt, so it is not taken as part of the
  // password.
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return std::nullopt;
  std::string line;
  bool ended = false;
  constexpr std::size_t kMaxPassword = 4096;
  for (;;) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of input or on an error, a partly typed line is still returned; only an empty one
    // counts as ended.
    if (n <= 0) {
      ended = line.empty();
      break;
    }
    if (c == '\n') break;
    // Characters past 4096 are read but dropped, so the line is still consumed up to its newline.
    if (line.size() < kMaxPassword) line.push_back(c);
  }
  tcsetattr(fd, TCSAFLUSH, &saved);
  if (ended) {
    // No Enter was echoed, so a newline is written to leave the prompt line.
    WriteAll(fd, "\n");
    return std::nullopt;
  }
  // Drops the carriage return from a CR LF line ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

host::TransferProgress TerminalTransferProgress(std::ostream& out, bool terminal, int columns) {
  if (!terminal) return {};
  struct State {
    std::string step;
    int percent = -1;
    std::size_t length = 0;
    bool open = false;
  };
  auto state = std::make_shared<State>();
  return [&out, columns, state](const std::string& step, std::uint64_t done, std::uint64_t total) {
    // For example, done 50 of 200 gives 25, and done past total is clamped to 100. A total of 0
    // gives 0.
    const int percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    // Repeats of the same step and percent are skipped, including a step already finished at 100.
    if (step == state->step && percent == state->percent && (state->open || percent == 100)) return;
    if (state->open && step != state->step) out << "\n";
    const std::string line = TerminalUser::ProgressLine(step + "...", percent, columns);
    out << '\r' << line;
    // Pads with spaces over the leftovers of a longer earlier line, e.g. 2 spaces after 40
    // characters become 38.
    if (state->open && step == state->step && line.size() < state->length) {
      out << std::string(state->length - line.size(), ' ');
    }
    state->step = step;
    state->percent = percent;
    state->length = line.size();
    state->open = true;
    if (total > 0 && done >= total) {
      out << "\n";
      state->open = false;
    }
    out.flush();
  };
}

}  // namespace cli
