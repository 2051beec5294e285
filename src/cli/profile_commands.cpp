// The profile commands: creating a profile (and its first start), changing
// its mail account, showing and listing profiles; their command-line grammar
// is at the end.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/json_output.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "host/profile.hpp"
#include "host/profile_lock.hpp"
#include "host/transport/account.hpp"
#include "host/transport/mail_limits.hpp"
#include "host/transport/mail_message.hpp"
#include "platform/text.hpp"
#include "session/environment.hpp"
#include "session/profile_session.hpp"

namespace cli {

namespace {

// "N bytes", with where the limit comes from.
std::string MailLimitText(const host::AccountSettings& account) {
  std::string text = std::to_string(account.OutgoingLimit()) + " bytes";
  if (account.maxMailBytes == 0) text += " (the default)";
  if (!account.smtpUrl.empty()) text += "; the SMTP server's own SIZE, when it names one, comes first";
  return text;
}

}  // namespace

// Prints the profile either as one JSON object or as aligned text lines. The text form passes
// account values through PrintableLine; the JSON form writes them as they are.
void ShowProfile(const host::Profile& profile, std::ostream& out, bool asJson) {
  // The profile's name is its folder's last path component, not the display name.
  const std::string name = profile.Dir().filename().string();
  // The account as profile.json has it; it never holds a password.
  const host::AccountSettings& account = profile.Account();
  // The JSON form always lists every account field, empty ones too. maxMailSize is the limit in
  // force from OutgoingLimit(), not the stored setting, so a stored 0 shows the default's number.
  if (asJson) {
    PrintJson(out, nlohmann::ordered_json{{"profile", name},
                                  {"name", profile.DisplayName()},
                                  {"address", profile.Address()},
                                  {"dir", profile.Dir().string()},
                                  {"transport", profile.TransportKind()},
                                  {"postOffice", profile.PostOfficeDir().string()},
                                  {"account", nlohmann::ordered_json{{"smtp", account.smtpUrl},
                                                                     {"imap", account.imapUrl},
                                                                     {"user", account.user},
                                                                     {"passwordCommand", account.passwordCommand},
                                                                     {"caFile", account.caFile}}},
                                  {"maxMailSize", account.OutgoingLimit()}});
    // Returns so that the text lines are not printed after the JSON.
    return;
  }
  out << "Profile:     " << name << "\n"
      << "Name:        " << profile.DisplayName() << "\n"
      << "Address:     " << profile.Address() << "\n"
      << "Folder:      " << profile.Dir().string() << "\n"
      << "Transport:   " << profile.TransportKind() << "\n"
      << "Post office: " << profile.PostOfficeDir().string() << "\n";
  // An empty server URL means mail goes through the post office folder instead of that server.
  const std::string postOffice = "(the post office)";
  out << "SMTP server: " << (account.smtpUrl.empty() ? postOffice : PrintableLine(account.smtpUrl)) << "\n"
      << "IMAP server: " << (account.imapUrl.empty() ? postOffice : PrintableLine(account.imapUrl)) << "\n"
      << "Mail limit:  " << MailLimitText(account) << "\n";
  // Copies the account with the mail limit cleared, so that a changed mail limit alone does not
  // bring out the login lines.
  host::AccountSettings servers = account;
  servers.maxMailBytes = 0;
  // Stops after the mail limit when there are no servers and every other setting equals a
  // default-constructed AccountSettings. For example, a profile given only --max-mail-size 5000
  // shows no User, Password or CA file lines.
  if (!account.HasServers() && servers == host::AccountSettings{}) return;
  // With no login name given, the servers are logged into with the profile's address.
  out << "User:        " << (account.user.empty() ? profile.Address() + " (the address)" : PrintableLine(account.user))
      << "\n"
      << "Password:    "
      << (account.passwordCommand.empty() ? std::string("asked at each send-receive")
                                          : "printed by " + PrintableLine(account.passwordCommand))
      << "\n"
      << "CA file:     " << (account.caFile.empty() ? std::string("(the system's certificates)") : PrintableLine(account.caFile))
      << "\n";
}

// Lists every profile folder directly under home, sorted by folder name, as text lines or as a
// JSON array.
void ListProfiles(const std::filesystem::path& home, std::ostream& out, bool asJson) {
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  // Iterating with an error_code means a missing or unreadable home gives an empty list instead of
  // an exception. The first error ends the walk without a message.
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    // Skips plain files and directories that hold no profile.
    if (it->is_directory(ec) && host::Profile::Exists(it->path())) dirs.push_back(it->path());
  }
  // Sorted because directory_iterator yields entries in no set order.
  std::sort(dirs.begin(), dirs.end());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& dir : dirs) {
    try {
      // A profile that fails to open is shown as unreadable with the error text in text mode, and
      // left out of the JSON array.
      auto p = host::Profile::Open(dir);
      if (asJson) {
        list.push_back({{"profile", dir.filename().string()}, {"name", p.DisplayName()}, {"address", p.Address()}});
      } else {
        out << dir.filename().string() << "  " << p.DisplayName() << " <" << p.Address() << ">\n";
      }
    } catch (const std::exception& e) {
      if (!asJson) out << dir.filename().string() << "  (unreadable: " << e.what() << ")\n";
    }
  }
  // Printed once after the loop; with no profiles this is an empty array.
  if (asJson) PrintJson(out, list);
}

// ---- The command line ----

namespace {

namespace fs = std::filesystem;

// The values of the profile commands' options.
struct ProfileOptions {
  // newProfile, name, address and postOffice are read only by "profile create".
  std::string newProfile, name, address, postOffice;
  // The mail account's settings given on the command line; an empty value
  // removes the setting.
  std::optional<std::string> smtp, imap, user, passwordCommand, caFile;
  // The largest mail sent, in bytes; "" goes back to the default.
  std::optional<std::string> maxMailSize;
  // Each subcommand has its own PROFILE field, because every subcommand fills this one shared
  // struct.
  std::string setProfile;
  std::string showProfile;
};

// A value of only whitespace counts as empty.
bool Blank(const std::string& s) { return platform::Trim(s).empty(); }

// The account options given on the command line, applied to `account`.
void ApplyAccountOptions(const ProfileOptions& a, host::AccountSettings& account) {
  // Only the options actually given overwrite the account, so "set" keeps every setting it was not
  // told to change.
  if (a.smtp) account.smtpUrl = *a.smtp;
  if (a.imap) account.imapUrl = *a.imap;
  if (a.user) account.user = *a.user;
  if (a.passwordCommand) account.passwordCommand = *a.passwordCommand;
  if (a.caFile) account.caFile = *a.caFile;
  // Checked as the command line was read; held within the bounds here, so
  // that the file says what is in force.
  if (a.maxMailSize) {
    // stoull cannot throw here, because the validator allowed only up to 18 digits. For example,
    // "" stores 0, which MailLimitText reports as "(the default)".
    account.maxMailBytes = a.maxMailSize->empty() ? 0 : host::OutgoingLimitOfSetting(std::stoull(*a.maxMailSize));
  }
}

// Lets "set" refuse a run that would change nothing.
bool AnyAccountOption(const ProfileOptions& a) {
  return a.smtp || a.imap || a.user || a.passwordCommand || a.caFile || a.maxMailSize;
}

void PrintAccountSummary(std::ostream& out, const host::AccountSettings& account) {
  out << "Mail goes out through " << (account.smtpUrl.empty() ? "the post office" : account.smtpUrl)
      << " and comes in from " << (account.imapUrl.empty() ? "the post office" : account.imapUrl) << "\n"
      << "Mail limit: " << MailLimitText(account) << "\n";
}

// Checks the name and address, refuses a profile folder that already exists or is the post office,
// writes the profile, and then opens one session in it.
int CreateProfile(Runner& r, const ProfileOptions& a) {
  if (Blank(a.name)) throw CliError("--name must not be empty");
  if (Blank(a.address)) throw CliError("--address must not be empty");
  // The profile's own address: one plain address, no name part.
  const std::string address = platform::Trim(a.address);
  if (!host::IsMailAddress(address)) throw CliError("--address: not an e-mail address: " + PrintableLine(address));
  // PROFILE may be a bare name or a path; session::ProfileDir resolves it against home.
  const fs::path dir = session::ProfileDir(a.newProfile, r.home());
  const fs::path postOffice = a.postOffice.empty() ? session::DefaultPostOffice(r.home()) : fs::path(a.postOffice);
  std::error_code ec;
  // Compares the canonical forms, so a relative path or "x/../postoffice" spelling of the post
  // office is still caught.
  if (fs::weakly_canonical(dir, ec) == fs::weakly_canonical(postOffice, ec)) {
    throw CliError("a profile cannot live in the post office: " + dir.string());
  }
  // Checked before any directory is made, so a repeated create leaves the existing profile
  // untouched.
  if (host::Profile::Exists(dir)) throw CliError("profile already exists: " + a.newProfile);
  // Creates the parent and the post office folder ahead of Profile::Create. Errors land in ec and
  // are not thrown here.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  fs::create_directories(postOffice, ec);
  // A fresh account changed only by the options given.
  host::AccountSettings account;
  ApplyAccountOptions(a, account);
  host::Profile::Create(dir, a.name, address, postOffice, account);
  r.out() << "Created profile " << a.newProfile << " for " << a.name << " <" << address << "> in "
          << dir.string() << "\n";
  // The send and receive route is printed only when a server was given.
  if (account.HasServers()) PrintAccountSummary(r.out(), account);
  r.out() << "Starting the mail client for the first time\n";
  // The session does no work; its exit code is whatever WithSessionAt returns for opening and
  // closing the client once.
  return r.WithSessionAt(dir, [](session::ProfileSession&) { return 0; });
}

// Adds the mail account's options. A value is checked as the command line
// is read (a bad one is a command-line error that changes nothing).
void AddAccountOptions(CLI::App* cmd, ProfileOptions& a) {
  // Turns a setter into a CLI11 check. The value is applied to an otherwise default account and
  // CheckAccountSettings runs on it. An invalid_argument message becomes the command-line error,
  // and an empty string means the value is accepted.
  auto check = [](auto apply) {
    return [apply](std::string& value) -> std::string {
      host::AccountSettings one;
      apply(one, value);
      try {
        host::CheckAccountSettings(one);
      } catch (const std::invalid_argument& e) {
        return e.what();
      }
      return {};
    };
  };
  cmd->add_option("--smtp", a.smtp,
                  "SMTP server to send through: smtps://HOST[:PORT] (TLS, port 465) or smtp://HOST[:PORT] "
                  "(STARTTLS, port 587); \"\" removes it (mail then goes through the post office)")
      ->check(CLI::Validator(check([](host::AccountSettings& s, const std::string& v) { s.smtpUrl = v; }), "URL"));
  cmd->add_option("--imap", a.imap,
                  "IMAP server to receive from (its INBOX): imaps://HOST[:PORT] (TLS, port 993) or "
                  "imap://HOST[:PORT] (STARTTLS, port 143); \"\" removes it")
      ->check(CLI::Validator(check([](host::AccountSettings& s, const std::string& v) { s.imapUrl = v; }), "URL"));
  cmd->add_option("--user", a.user, "Login name on the servers (default: the profile's address)")
      ->check(CLI::Validator(check([](host::AccountSettings& s, const std::string& v) { s.user = v; }), "USER"));
  cmd->add_option("--password-command", a.passwordCommand,
                  "Command (run by /bin/sh -c) whose first output line is the password; without it the "
                  "password is asked at the terminal at each send-receive. The password is never stored")
      ->check(CLI::Validator(
          check([](host::AccountSettings& s, const std::string& v) { s.passwordCommand = v; }), "CMD"));
  cmd->add_option("--ca-file", a.caFile, "Certificates to trust for the servers (default: the system's)")
      ->check(CLI::Validator(check([](host::AccountSettings& s, const std::string& v) { s.caFile = v; }), "FILE"));
  cmd->add_option("--max-mail-size", a.maxMailSize,
                  "Largest mail sent, in bytes, through the post office and through an SMTP server that names no "
                  "SIZE (default " + std::to_string(host::kDefaultOutgoingMailBytes) + ", at most " +
                      std::to_string(host::kMaxOutgoingMailBytes) + "); \"\" goes back to the default")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // An empty value is accepted and means going back to the default.
            if (value.empty()) return {};
            // At most 18 digits keeps the number below 10^18, within unsigned long long. For
            // example, "1000" passes, while "0", "-5" and "12a" are rejected.
            const bool digits = value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || std::stoull(value) == 0) return "not a number of bytes: " + PrintableLine(value);
            return {};
          },
          "BYTES"));
}

int SetProfile(Runner& r, const ProfileOptions& a) {
  // Without PROFILE, the profile chosen for the run is changed.
  const std::string name = a.setProfile.empty() ? r.ProfileName() : a.setProfile;
  const fs::path dir = r.ExistingProfileDir(name);
  // The no-op check comes before the lock is taken and the file is opened.
  if (!AnyAccountOption(a)) {
    throw CliError("nothing to change: give --smtp, --imap, --user, --password-command, --ca-file or --max-mail-size");
  }
  // Nobody else works on the profile while its file is rewritten.
  host::ProfileLock lock = host::ProfileLock::Acquire(dir);
  // Opened only after the lock is held, so the account read is the one just about to be rewritten.
  host::Profile profile = host::Profile::Open(dir);
  // Starts from the stored account, so the given options are layered over it.
  host::AccountSettings account = profile.Account();
  ApplyAccountOptions(a, account);
  try {
    profile.SetAccount(account);
  } catch (const std::invalid_argument& e) {
    // A combination SetAccount rejects is reported as a command error, and the lock is released as
    // the function unwinds.
    throw CliError(e.what());
  }
  r.out() << "Changed the mail account of profile " << name << "\n";
  PrintAccountSummary(r.out(), account);
  return 0;
}

}  // namespace

// Registers "profile" with its create, set, show and list subcommands.
void AddProfileCommands(CommandLine& line) {
  // One ProfileOptions serves all four subcommands; the handlers capture it by reference and read
  // it after parsing.
  ProfileOptions& a = line.Keep<ProfileOptions>();
  auto* profile = line.App().add_subcommand("profile", "Create and show profiles");
  // A bare "profile" with no subcommand is a command-line error.
  profile->require_subcommand(1);

  auto* c = profile->add_subcommand("create", "Create a profile and start the mail client once");
  c->add_option("PROFILE", a.newProfile, "Name (or path) of the new profile")->required();
  c->add_option("--name", a.name, "The person's display name")->required();
  c->add_option("--address", a.address, "The person's e-mail address")->required();
  // With no --post-office, CreateProfile uses session::DefaultPostOffice under home.
  c->add_option("--post-office", a.postOffice, "Post office folder (default $PLEXISYNC_HOME/postoffice)");
  AddAccountOptions(c, a);
  line.On(c, [&a](Runner& r) { return CreateProfile(r, a); });

  auto* st = profile->add_subcommand("set", "Change the profile's mail account");
  st->add_option("PROFILE", a.setProfile, "Profile to change (default: the chosen profile)");
  AddAccountOptions(st, a);
  line.On(st, [&a](Runner& r) { return SetProfile(r, a); });

  auto* s = profile->add_subcommand("show", "Show the profile's settings");
  s->add_option("PROFILE", a.showProfile, "Profile to show (default: the chosen profile)");
  line.AddJson(s);
  line.On(s, [&a](Runner& r) {
    // Without PROFILE, the profile chosen for the run is shown; ExistingProfileDir resolves the
    // name to a folder before Open reads it.
    const std::string name = a.showProfile.empty() ? r.ProfileName() : a.showProfile;
    ShowProfile(host::Profile::Open(r.ExistingProfileDir(name)), r.out(), r.json());
    return 0;
  });

  auto* l = profile->add_subcommand("list", "List the profiles under $PLEXISYNC_HOME");
  line.AddJson(l);
  // Needs no options beyond --json, so the handler captures nothing.
  line.On(l, [](Runner& r) {
    ListProfiles(r.home(), r.out(), r.json());
    return 0;
  });
}

}  // namespace cli
