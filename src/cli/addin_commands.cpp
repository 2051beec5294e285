// The commands that work through the add-in's windows: the options window,
// the own-address window, the error log and the database repair. They act
// on the windows as the person would: show the window, change its controls
// and press its buttons. Their command-line grammar is at the end.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/addin.hpp"
#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/json_output.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "platform/text.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/my_mails.hpp"
#include "session/profile_session.hpp"

namespace cli {
namespace {

using json = nlohmann::ordered_json;
using plexisync::AdvSettings;
using plexisync::frmMyMails;

// The options window's controls by the names of the settings they store.
using OptionControl = AdvSettings::OptionControl;

// Returns a copy of the window's controls in a fixed order. ChangeOptions relies on that order to
// match each control with its saved `before` value by position.
std::vector<OptionControl> OptionControls(AdvSettings& f) { return f.OptionControls(); }

// Joins the setting names with ", " for the unknown-setting error message.
std::string KnownSettings(AdvSettings& form) {
  std::string names;
  for (const auto& c : OptionControls(form)) names += std::string(names.empty() ? "" : ", ") + c.setting;
  return names;
}

// Every options command gets the window through here, so Load runs before any control is read or
// changed.
AdvSettings& OptionsWindow(session::ProfileSession& s) {
  auto& form = Addin(s).Form<AdvSettings>();
  form.Load();
  return form;
}

// Matching ignores case and surrounding spaces. " ON " gives 1 and "No" gives 0. Anything else,
// e.g. "2", gives nothing, which the caller reports as a malformed value.
std::optional<int> ParseSwitch(const std::string& text) {
  const std::string t = platform::FoldCase(platform::Trim(text));
  if (t == "1" || t == "on" || t == "true" || t == "yes") return 1;
  if (t == "0" || t == "off" || t == "false" || t == "no") return 0;
  return std::nullopt;
}

std::string ListChoices(const platform::ComboBox& list) {
  std::string text;
  for (const auto& item : list.Items()) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// Both the listing and the before-and-after comparison in ChangeOptions use this text, so check
// boxes show as on/off and lists as their current text.
std::string ShownValue(const OptionControl& c) {
  if (c.check) return c.check->Checked() ? "on" : "off";
  return c.list->Text();
}

struct Change {
  OptionControl control;
  int value = 0;  // check box value or list position
};

std::vector<Change> ParseOptionChanges(AdvSettings& form, const std::vector<std::string>& assignments) {
  std::vector<Change> changes;
  for (const auto& text : assignments) {
    // Splits at the first '=', so the value itself may contain '='. A missing '=' is an error.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) throw CliError("expected NAME=VALUE, got \"" + text + "\"");
    const std::string name = platform::Trim(text.substr(0, eq));
    const std::string value = platform::Trim(text.substr(eq + 1));
    std::optional<OptionControl> found;
    for (const auto& c : OptionControls(form)) {
      // Names match without regard to case. The loop does not stop at a match, so if two settings
      // matched, the last one would win.
      if (platform::EqualsIgnoreCase(c.setting, name)) found = c;
    }
    if (!found) throw CliError("unknown setting: " + name + " (known: " + KnownSettings(form) + ")");
    Change change{*found, 0};
    // A check box value must be a switch word. A list value must equal one of the list's items
    // exactly after trimming, and is stored as that item's position, e.g. the third item gives 2.
    if (found->check) {
      auto v = ParseSwitch(value);
      if (!v) throw CliError("malformed value for " + std::string(found->setting) + " (1/0 or on/off): \"" + value + "\"");
      change.value = *v;
    } else {
      const auto& items = found->list->Items();
      auto it = std::find(items.begin(), items.end(), value);
      if (it == items.end()) {
        throw CliError("malformed value for " + std::string(found->setting) + " (one of " +
                       ListChoices(*found->list) + "): \"" + value + "\"");
      }
      change.value = static_cast<int>(it - items.begin());
    }
    changes.push_back(change);
  }
  // The order a person would use: a check box that enables a list is ticked
  // before the list is changed, and one that disables it is cleared after.
  auto rank = [](const Change& c) {
    if (!c.control.check) return 1;
    return c.value == 1 ? 0 : 2;
  };
  // Ranks are 0 for ticking, 1 for lists and 2 for clearing. The stable sort keeps the
  // command-line order within a rank, so "Kiek=500 Export=on" ticks Export first and then sets
  // Kiek.
  std::stable_sort(changes.begin(), changes.end(),
                   [&](const Change& a, const Change& b) { return rank(a) < rank(b); });
  return changes;
}

// Transcript entries recorded since `from` that contain `text`.
bool TranscriptHas(const platform::UserInterface& user, std::size_t from, std::string_view text) {
  const auto& t = user.Transcript();
  // Only entries from `from` onward are searched, so messages shown before the action do not
  // count.
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i].find(text) != std::string::npos) return true;
  }
  return false;
}

void Press(platform::Button& button) {
  // A false result from Click becomes a CliError that names the button's caption.
  if (!button.Click()) throw CliError("the button \"" + button.Caption() + "\" cannot be pressed now");
}

}  // namespace

void ShowOptions(session::ProfileSession& s, std::ostream& out, bool asJson) {
  auto& form = OptionsWindow(s);
  const auto controls = OptionControls(form);
  if (asJson) {
    json doc = json::object();
    for (const auto& c : controls) {
      // In JSON, check boxes are booleans and Kiek is a number when std::stoi can read one from
      // its text; if not, it is the text. Other lists are text.
      if (c.check) {
        doc[c.setting] = c.check->Checked();
      } else if (c.list == &form.Kiek) {
        try {
          doc[c.setting] = std::stoi(c.list->Text());
        } catch (...) {
          doc[c.setting] = c.list->Text();
        }
      } else {
        doc[c.setting] = c.list->Text();
      }
    }
    PrintJson(out, doc);
    return;
  }
  for (const auto& c : controls) {
    std::string name = c.setting;
    // Pads names to 20 columns and values to 7. Longer ones are kept whole, which shifts that
    // row's columns.
    name.resize(std::max<std::size_t>(name.size(), 20), ' ');
    std::string value = ShownValue(c);
    value.resize(std::max<std::size_t>(value.size(), 7), ' ');
    std::string caption;
    if (c.check) caption = c.check->Caption();
    // The lists are described by the labels next to them, and Kiek notes when it is disabled.
    if (c.list == &form.Kiek) caption = form.Label1.Caption() + (form.Kiek.Enabled() ? "" : " (off: Export is off)");
    if (c.list == &form.GMT) caption = form.Label2.Caption();
    out << name << value << caption << "\n";
  }
}

void ChangeOptions(session::ProfileSession& s, std::ostream& out, const std::vector<std::string>& assignments,
                   bool cancel) {
  auto& form = OptionsWindow(s);
  // All assignments are parsed before the window is shown, so a bad one fails without touching the
  // window.
  const auto changes = ParseOptionChanges(form, assignments);
  std::vector<std::string> before;
  for (const auto& c : OptionControls(form)) before.push_back(ShownValue(c));

  form.Show(false);
  for (const auto& change : changes) {
    if (change.control.check) {
      platform::CheckBox& box = *change.control.check;
      // A box is clicked only when its value differs from the one wanted, so repeating a setting
      // that is already in place does nothing.
      if (box.Value() == change.value) continue;
      out << (change.value ? "Checking" : "Unchecking") << " \"" << box.Caption() << "\"\n";
      box.Click();
      continue;
    }
    platform::ComboBox& list = *change.control.list;
    // Cancel is pressed before failing, so no change already made to the window in this run is
    // stored.
    if (!list.Enabled()) {
      out << "Pressing \"" << form.Cancel.Caption() << "\"\n";
      Press(form.Cancel);
      throw CliError(std::string(change.control.setting) + " cannot be changed while Export is off");
    }
    if (list.ListIndex() == change.value) continue;
    // Prints the item's text at the chosen position, not the index.
    out << "Choosing " << list.List(change.value) << " in " << change.control.setting << "\n";
    list.SetListIndex(change.value);
  }
  // With --cancel, the changes are still made in the window before Cancel is pressed, as a person
  // would do.
  platform::Button& button = cancel ? form.Cancel : form.Accept;
  out << "Pressing \"" << button.Caption() << "\"\n";
  Press(button);
  if (cancel) {
    out << "Nothing stored\n";
    return;
  }
  std::size_t i = 0, changed = 0;
  // Compares by position with the values shown before the window opened, and reports only the
  // settings whose shown value changed.
  for (const auto& c : OptionControls(form)) {
    const std::string now = ShownValue(c);
    if (now != before[i]) {
      out << "Stored " << c.setting << ": " << before[i] << " -> " << now << "\n";
      ++changed;
    }
    ++i;
  }
  if (changed == 0) out << "Nothing changed\n";
}

void ShowMyAddresses(session::ProfileSession& s, std::ostream& out, bool asJson) {
  auto& form = Addin(s).Form<frmMyMails>();
  form.Load();
  // JSON output is an array of the listed strings. Text output passes each one through
  // PrintableLine.
  const auto& items = form.MyMails.Items();
  if (asJson) {
    PrintJson(out, json(items));
    return;
  }
  if (items.empty()) out << "No own addresses\n";
  for (const auto& a : items) out << PrintableLine(a) << "\n";
}

void ChangeMyAddresses(session::ProfileSession& s, std::ostream& out, const std::vector<std::string>& add,
                       const std::vector<std::string>& remove) {
  auto& ctx = Addin(s);
  auto& form = ctx.Form<frmMyMails>();
  form.Load();
  // All input is checked before the window is shown: an empty address to add or an address to
  // remove that is not listed fails with nothing changed.
  for (const auto& a : add) {
    if (a.empty()) throw CliError("empty address to add");
  }
  for (const auto& r : remove) {
    const auto& items = form.MyMails.Items();
    if (std::find(items.begin(), items.end(), r) == items.end()) {
      throw CliError("not an own address: " + r);
    }
  }
  // Saved here so the options window's visibility can be put back after OK.
  const bool optionsWereVisible = ctx.HasForm<AdvSettings>() && ctx.Form<AdvSettings>().IsVisible();

  form.Show(false);
  for (const auto& r : remove) {
    const auto& items = form.MyMails.Items();
    auto it = std::find(items.begin(), items.end(), r);
    if (it == items.end()) continue;  // listed twice on the command line
    out << "Selecting " << r << " and pressing \"" << form.RemoveButton.Caption() << "\"\n";
    // Selects the address, then presses Remove, just as clicking it in the list would.
    form.MyMails.SetListIndex(static_cast<int>(it - items.begin()));
    Press(form.RemoveButton);
  }
  for (const auto& a : add) {
    const int count = form.MyMails.ListCount();
    out << "Typing " << a << " and pressing \"" << form.AddButton.Caption() << "\"\n";
    form.NewMail.SetText(a);
    Press(form.AddButton);
    // An unchanged count after Add is reported as already listed, and the command goes on with the
    // next address.
    if (form.MyMails.ListCount() == count) out << "Already listed: " << a << "\n";
  }
  out << "Pressing \"" << form.Accept.Caption() << "\"\n";
  Press(form.Accept);
  // OK brings the options window back, as after editing from there; the
  // program did not come from it, so it closes it again.
  if (!optionsWereVisible && ctx.HasForm<AdvSettings>()) {
    auto& options = ctx.Form<AdvSettings>();
    if (options.IsVisible()) options.Hide();
  }
  const int stored = form.MyMails.ListCount();
  out << "Stored " << stored << " own address" << (stored == 1 ? "" : "es") << "\n";
}

void ShowLog(session::ProfileSession& s, std::ostream& out) {
  auto& ctx = Addin(s);
  // InstDir is joined to the file name with no separator added.
  std::string path = ctx.InstDir + "errors.log";
  std::error_code ec;
  // A missing file counts as an empty log. If the existence check itself fails, the read checks
  // below report the error instead.
  if (!std::filesystem::exists(path, ec) && !ec) {
    out << "The error log is empty\n";
    return;
  }
  // A log that is there but cannot be read is an error, not an empty log.
  std::ifstream in(path, std::ios::binary);
  if (!std::filesystem::is_regular_file(path, ec) || !in) {
    throw CliError("the error log " + path + " cannot be read");
  }
  std::ostringstream text;
  // An empty file is not streamed, because inserting an empty rdbuf sets failbit and would be
  // mistaken for a read error.
  if (std::filesystem::file_size(path, ec) > 0 && (!(text << in.rdbuf()) || in.bad())) {
    throw CliError("the error log " + path + " cannot be read");
  }
  std::string log = text.str();
  // Carriage returns are removed, so CR LF lines print as plain lines and a log of only CRs counts
  // as empty.
  log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
  if (log.empty()) {
    out << "The error log is empty\n";
    return;
  }
  log = Printable(log);
  out << log;
  if (log.back() != '\n') out << "\n";
}

void RepairDatabase(session::ProfileSession& s, std::ostream& out) {
  auto& ctx = Addin(s);
  auto& form = OptionsWindow(s);
  // The transcript length is recorded before pressing, so only messages from this repair are
  // searched.
  const std::size_t mark = ctx.svc.user.Transcript().size();
  form.Show(false);
  out << "Pressing \"" << form.Repair.Caption() << "\"\n";
  Press(form.Repair);
  const bool ok = TranscriptHas(ctx.svc.user, mark, "Update successful!");
  // The partial-success message is looked for only when the success message is missing.
  const bool kept = !ok && TranscriptHas(ctx.svc.user, mark, "could not be checked");
  // The repair shows the options window again; the program closes it.
  if (form.IsVisible()) form.Hide();
  // A failure is the command's error, on standard error.
  if (kept) {
    throw CliError("the database was updated, but some entries could not be checked and were kept; see plexisync log");
  }
  if (!ok) throw CliError("the repair did not finish; see plexisync log for what went wrong");
  out << "The database was repaired\n";
}

// ---- The command line ----

void AddSettingsCommands(CommandLine& line) {
  struct Options {
    std::vector<std::string> sets;
    bool cancel = false;
    std::vector<std::string> add, remove;
  };
  // Keep stores the options with the command line, so the variables bound to --set and the other
  // options outlive this function until the chosen action runs.
  Options& a = line.Keep<Options>();
  CLI::App& app = line.App();

  auto* options = app.add_subcommand("options", "Show or change the add-in's options window");
  line.AddJson(options);
  options->add_option("--set", a.sets,
                      "NAME=VALUE: Send_Updated, Dont_Send_Comments, Dont_Receive, Export, AutoUpdate "
                      "(1/0 or on/off), Kiek (200, 500, 1000, 3000, 5000), GMT (e.g. +2:00)");
  options->add_flag("--cancel", a.cancel, "Press Cancel instead of OK after the changes");
  line.On(options, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      // --cancel alone still opens the window and presses Cancel without changing anything.
      if (a.sets.empty() && !a.cancel) {
        ShowOptions(s, r.out(), r.json());
      } else {
        ChangeOptions(s, r.out(), a.sets, a.cancel);
      }
      return 0;
    });
  });

  auto* mine = app.add_subcommand("my-addresses", "Show or change the own-address list");
  line.AddJson(mine);
  mine->add_option("--add", a.add, "Addresses to add");
  mine->add_option("--remove", a.remove, "Addresses to remove");
  line.On(mine, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      // With neither --add nor --remove, the list is shown instead.
      if (a.add.empty() && a.remove.empty()) {
        ShowMyAddresses(s, r.out(), r.json());
      } else {
        ChangeMyAddresses(s, r.out(), a.add, a.remove);
      }
      return 0;
    });
  });
}

// The log and repair commands take no options of their own and both need a session.
void AddMaintenanceCommands(CommandLine& line) {
  CLI::App& app = line.App();
  auto* log = app.add_subcommand("log", "Print the add-in's error log");
  line.On(log, [](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ShowLog(s, r.out());
      return 0;
    });
  });

  auto* repair = app.add_subcommand("repair", "Repair the sharing database (\"Update and repair database\")");
  line.On(repair, [](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      RepairDatabase(s, r.out());
      return 0;
    });
  });
}

}  // namespace cli
