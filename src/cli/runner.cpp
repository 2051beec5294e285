#include "cli/runner.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/account_terminal.hpp"
#include "cli/terminal_text.hpp"
#include "plexisync/forms/product.hpp"
#include "plexisync/send/update_mail.hpp"
#include "session/environment.hpp"
#include "session/profile_session.hpp"

namespace cli {
namespace {

// The terminal's width, 80 when it does not say.
int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool Interactive(const GlobalOptions& options, std::istream& in) {
  return !options.batch && options.answers.empty() && &in == &std::cin && isatty(STDIN_FILENO) == 1;
}

}  // namespace

Runner::Runner(const GlobalOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
    : options_(options),
      out_(out),
      err_(err),
      transcript_(options.json ? err : out),
      user_(in, transcript_, Interactive(options, in), options.answers, plexisync::kProductTitle,
            plexisync::QuestionButtonCaptions()),
      home_(session::PlexisyncHome()) {
  const int fd = &transcript_ == &std::cout ? STDOUT_FILENO : &transcript_ == &std::cerr ? STDERR_FILENO : -1;
  if (fd >= 0 && isatty(fd) == 1) user_.SetTerminalOutput(true, TerminalColumns(fd));
  // The account's password is asked at the terminal itself, never through
  // prepared answers or a redirected input.
  if (!options.batch && &in == &std::cin) {
    passwordPrompt_ = [](const std::string& prompt) { return AskPasswordAtTerminal(prompt); };
  }
  if (&err == &std::cerr && isatty(STDERR_FILENO) == 1) {
    transferProgress_ = TerminalTransferProgress(err, true, TerminalColumns(STDERR_FILENO));
  }
  user_.OnUnfitAnswer([this](const std::string& why) { EndAtUnfitAnswer(why); });
}

std::string Runner::ProfileName() const {
  return options_.profile.empty() ? session::DefaultProfileName() : options_.profile;
}

std::filesystem::path Runner::ExistingProfileDir(const std::string& name) const {
  return session::ExistingProfileDir(name, home_);
}

int Runner::WithSession(const std::function<int(session::ProfileSession&)>& command) {
  return WithSessionAt(ExistingProfileDir(ProfileName()), command);
}

int Runner::WithSessionAt(const std::filesystem::path& dir,
                          const std::function<int(session::ProfileSession&)>& command) {
  session::SessionServices services = system_.For(user_);
  services.passwordPrompt = passwordPrompt_;
  services.transferProgress = transferProgress_;
  session::ProfileSession opened(dir, services);
  int rc = command(opened);
  // An update the command made that did not go out (the add-in took it back
  // and told the person): one line each on the error output, and the
  // command fails.
  if (plexisync::Context* ctx = opened.Addin()) {
    for (const auto& unsent : plexisync::UnsentUpdates(*ctx)) {
      err_ << "plexisync: " << PrintableLine(unsent.folderName) << ": " << PrintableLine(unsent.reason) << "\n";
      if (rc == 0) rc = 1;
    }
  }
  opened.Close();
  for (const auto& e : opened.TakeEscapedErrors()) transcript_ << "An event handler failed: " << e << "\n";
  return rc;
}

void Runner::NoteUnusedAnswers() {
  const std::size_t left = user_.AnswersLeft();
  if (left == 0) return;
  err_ << "plexisync: " << left << (left == 1 ? " prepared answer was" : " prepared answers were") << " not used\n";
}

// A prepared answer fits no choice of the question it met (a typo such as
// "Yess"): the command ends here with exit code 2, and the question gets
// no answer at all. No answer can be handed back instead: "No" or
// "Cancel" would be taken as the person's choice and throw away what the
// question was about, and an exception cannot carry the end out either,
// since the add-in catches every error at its routine boundaries (nothing
// may reach the client) and would go on. So the process ends where it
// stands: every change of the profile (messages, key store, the sharing
// database) is its own committed transaction and the profile's lock is
// the system's, so what was done before the question stays as it was
// done and nothing after it happens.
void Runner::EndAtUnfitAnswer(const std::string& why) {
  transcript_.flush();
  out_.flush();
  err_ << "plexisync: " << why << "\n";
  err_.flush();
  std::fflush(nullptr);
  std::_Exit(2);
}

}  // namespace cli
