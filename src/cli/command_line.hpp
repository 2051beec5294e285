#pragma once
// How the program's commands join its command line. Each command file adds
// its own subcommands, their options and what they do (AddFolderCommands in
// host_commands.cpp, AddShareCommands in share_commands.cpp, ...); app.cpp
// reads the options every command takes, calls the registrations in the
// order --help lists the commands, and runs the command given.
//
// The registrations are called by name rather than registering themselves
// from static objects: the commands live in a static library, whose object
// files the linker leaves out when nothing names them.
#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class Runner;

// What the command line says for every command: the profile, the prepared
// answers and --batch, and --json, which every command that offers it sets
// here, since it also decides where the questions are printed.
struct GlobalOptions {
  std::string profile;
  std::vector<std::string> answers;
  bool batch = false;
  bool json = false;
};

// What a command does once the command line is read; returns the exit code.
using Action = std::function<int(Runner&)>;

class CommandLine {
 public:
  CommandLine(CLI::App& app, GlobalOptions& global) : app_(app), global_(global) {}
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& App() { return app_; }
  GlobalOptions& Global() { return global_; }

  // Room for the values of a group of commands' options, kept as long as
  // the command line: CLI11 writes them while parsing, the actions read
  // them afterwards.
  template <class Values>
  Values& Keep() {
    auto values = std::make_shared<Values>();
    kept_.push_back(values);
    return *values;
  }

  // Adds the "--json" flag for machine-readable output to `cmd`.
  void AddJson(CLI::App* cmd) { cmd->add_flag("--json", global_.json, "Write the result as JSON"); }

  // `action` runs when `cmd` is the command given.
  void On(CLI::App* cmd, Action action) { actions_.emplace_back(cmd, std::move(action)); }

  // The action of the command given (the deepest subcommand parsed that has
  // one); null when there is none.
  const Action* Chosen() const {
    for (const auto& [cmd, action] : actions_) {
      if (cmd->parsed()) return &action;
    }
    return nullptr;
  }

 private:
  CLI::App& app_;
  GlobalOptions& global_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::pair<CLI::App*, Action>> actions_;
};

// The registrations, each beside the code of its commands. app.cpp calls
// them in this order, which is the order --help lists the commands in.
void AddProfileCommands(CommandLine& line);      // profile_commands.cpp: profile create, set, show, list
void AddFolderCommands(CommandLine& line);       // host_commands.cpp: folder list, add, delete
void AddContactCommands(CommandLine& line);      // host_commands.cpp: contact add, set, show, list, delete
void AddMailCommands(CommandLine& line);         // host_commands.cpp: mail send, list, show
void AddSendReceiveCommand(CommandLine& line);   // receive_commands.cpp: send-receive
void AddSettingsCommands(CommandLine& line);     // addin_commands.cpp: options, my-addresses
void AddShareCommands(CommandLine& line);        // share_commands.cpp: share, members, update, update-all
void AddImportCommand(CommandLine& line);        // receive_commands.cpp: import
void AddVCardCommands(CommandLine& line);        // vcard_commands.cpp: vcard export, fields, import
void AddExplorerCommands(CommandLine& line);     // explorer_commands.cpp: buttons, click and its shortcuts
void AddMaintenanceCommands(CommandLine& line);  // addin_commands.cpp: log, repair

}  // namespace cli
