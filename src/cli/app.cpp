/*
 * Builds the plexisync command line, parses it, and runs the chosen command, turning the outcome
 * into an exit code. The global options are added first; then each command group registers its
 * subcommands and actions on a shared CommandLine. After parsing, the chosen action runs with a
 * Runner that holds the global options and the streams. Help gives 0; parse errors, a missing
 * command and unknown controls give 2; other failures print a message on err and give 1.
 */
#include "cli/app.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "cli/command_line.hpp"
#include "cli/errors.hpp"
#include "cli/explorer_commands.hpp"
#include "cli/runner.hpp"
#include "host/errors.hpp"

namespace cli {
namespace {

// The options every command takes, before or after the command's name.
void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.add_option("-p,--profile", global.profile,
                 "Profile: a name under $PLEXISYNC_HOME or a path (it contains a \"/\"); "
                 "default $PLEXISYNC_PROFILE, else \"default\"");
  app.add_option("--answer", global.answers,
                 "Answer to the next question the program asks, in order: a button's caption "
                 "(\"Yes\", \"No to All\", \"OK\"), a file path for a file dialog, or a command for the "
                 "window asking: \"check NAME 0|1\", \"set NAME TEXT\", \"click CAPTION\" (e.g. "
                 "--answer \"check Check 1\" --answer Yes ticks \"Send only updated items\" in the "
                 "confirmation before a full send and answers Yes). An answer that fits no choice of the "
                 "question it meets ends the command with exit code 2, changing nothing that question decides")
      ->allow_extra_args(false);
  app.add_flag("--batch", global.batch,
               "Never read the terminal: unanswered questions take the answer that changes nothing");
}

// Every group of commands, in the order --help lists them.
void (*const kCommands[])(CommandLine&) = {
    AddProfileCommands,    AddFolderCommands,   AddContactCommands, AddMailCommands,
    AddSendReceiveCommand, AddSettingsCommands, AddShareCommands,   AddImportCommand,
    AddVCardCommands,      AddExplorerCommands, AddMaintenanceCommands,
};

}  // namespace

int RunPlexisync(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{"Plexisync: share contacts folders by e-mail. Works on a profile of the mail client "
               "with the Plexisync add-in loaded.",
               "plexisync"};
  app.footer(
      "Profiles live under $PLEXISYNC_HOME (default ~/.local/share/plexisync) and exchange mail through "
      "its post office, or through a mail account's SMTP and IMAP servers (profile set --smtp, --imap); the "
      "account's password comes from its --password-command or is asked at the terminal, and is never stored. "
      "Questions are printed and answered by --answer options in order, at the terminal, "
      "or else with the answer that changes nothing.\n"
      "Folder paths give the names from a store's top folder down, separated by \"/\" (the default store's top "
      "folder may be left out: Contacts/Team); within a name \"\\/\" stands for a \"/\" and \"\\\\\" for a "
      "backslash, as the paths the program prints are written.\n"
      "Exit codes: 0 success, 1 the command failed, 2 bad command line or an --answer that fits no choice of the "
      "question it meets (the command then ends at that question).");
  // Requires exactly one command. fallthrough lets global options placed after the command's name
  // reach the main app.
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions global;
  AddGlobalOptions(app, global);
  CommandLine line(app, global);
  for (const auto add : kCommands) add(line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help output is printed through CLI11's exit handling, and asking for help counts as success.
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "plexisync: " << e.what() << " (see plexisync --help)\n";
    return 2;
  }

  const Action* action = line.Chosen();
  // Parsing succeeded but no action was chosen, which is treated as a command-line error.
  if (!action) {
    err << "plexisync: no command given (see plexisync --help)\n";
    return 2;
  }
  try {
    Runner runner(global, in, out, err);
    int rc = 0;
    try {
      rc = (*action)(runner);
    } catch (...) {
      // Unused answers are noted before the exception is rethrown, so they are reported whether
      // the action returns or fails.
      runner.NoteUnusedAnswers();
      throw;
    }
    runner.NoteUnusedAnswers();
    return rc;
  } catch (const UnknownControlError& e) {
    err << "plexisync: " << e.what() << "\n";
    return 2;
  } catch (const CliError& e) {
    err << "plexisync: " << e.what() << "\n";
  } catch (const host::HostError& e) {
    err << "plexisync: " << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "plexisync: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace cli
