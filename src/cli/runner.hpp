#pragma once
// What a command runs with once the command line is read: the person at the
// terminal (answering from the prepared answers), the machine's services and
// the chosen profile, opened as a session around the command.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "cli/command_line.hpp"
#include "cli/terminal_user.hpp"
#include "host/transport/account.hpp"
#include "session/system_services.hpp"

namespace session {
class ProfileSession;
}

namespace cli {

class Runner {
 public:
  // Questions are printed to `out`, or to `err` when the command writes
  // JSON. An answer that fits no choice of its question ends the process
  // with exit code 2 (see EndAtUnfitAnswer in runner.cpp).
  Runner(const GlobalOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

  // --json was given.
  bool json() const { return options_.json; }
  std::ostream& out() { return out_; }
  const std::filesystem::path& home() const { return home_; }

  // The profile -p names, else the default one.
  std::string ProfileName() const;
  // The folder of an existing profile; session::NoSuchProfileError when it
  // is not there.
  std::filesystem::path ExistingProfileDir(const std::string& name) const;

  // Opens the chosen profile with the add-in, runs the command, delivers the
  // queued events and shuts the add-in down.
  int WithSession(const std::function<int(session::ProfileSession&)>& command);
  int WithSessionAt(const std::filesystem::path& dir, const std::function<int(session::ProfileSession&)>& command);

  // Answers the command line prepared for questions that were never asked:
  // a note on the error output, apart from what the command printed.
  void NoteUnusedAnswers();

 private:
  [[noreturn]] void EndAtUnfitAnswer(const std::string& why);

  const GlobalOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  std::ostream& transcript_;
  TerminalUser user_;
  std::filesystem::path home_;
  session::SystemServices system_;
  host::PasswordPrompt passwordPrompt_;
  host::TransferProgress transferProgress_;
};

}  // namespace cli
