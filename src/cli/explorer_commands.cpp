/*
 * Drives the add-in's controls in the client's active explorer window the way a person would. Both
 * commands fetch the window (Window), may switch it to a folder (SwitchTo), and collect the
 * add-in's controls (AddinControls): first the toolbar's entries, then the items of the add-in's
 * menu-bar popup. ListButtons prints that collection. ClickControl picks one entry by tag or
 * caption, presses it and pumps events, then compares the size of the add-in's error log before
 * and after to choose its exit code. AddExplorerCommands binds buttons, click and a fixed set of
 * one-click shortcuts to these two functions.
 */
#include "cli/explorer_commands.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "host/object_model.hpp"
#include "platform/text.hpp"
#include "platform/ui/form.hpp"
#include "plexisync/core/context.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"

namespace cli {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The first two are looked up by name among the window's command bars. The third is compared with
// each menu-bar popup's caption after Plain.
constexpr const char* kStandardBar = "Standard";
constexpr const char* kMenuBar = "Menu Bar";
constexpr const char* kAddinMenu = "Plexisync";

// Used on both sides of every caption comparison, so a typed name and a stored caption are
// normalized the same way (PlainCaption, then trimmed).
std::string Plain(const std::string& caption) { return platform::Trim(platform::PlainCaption(caption)); }

// What a control is called in messages: its caption, or its tag when it
// shows only an icon.
std::string Label(const host::CommandBarControl& c) {
  // An icon-only control has an empty plain caption, so messages fall back to its tag.
  const std::string caption = Plain(c.Caption());
  return caption.empty() ? c.Tag() : caption;
}

// Keeps which bar a control came from, so the listing can say where it sits.
struct Found {
  std::string place;  // "toolbar" or "menu"
  std::shared_ptr<host::CommandBarControl> control;
};

// Every command here needs the explorer window, so a client without one is refused before any
// folder or control is touched.
std::shared_ptr<host::Explorer> Window(session::ProfileSession& s) {
  auto explorer = s.App().ActiveExplorer();
  if (!explorer) throw CliError("the client has no explorer window open");
  return explorer;
}

// Switches the window as the person does (the add-in hears the switch).
void SwitchTo(session::ProfileSession& s, const std::shared_ptr<host::Explorer>& explorer,
              const std::string& folderPath) {
  // An empty path keeps whatever folder the window shows now.
  if (folderPath.empty()) return;
  auto folder = s.AsPerson([&] { return session::ResolveFolder(*s.Session(), folderPath); });
  explorer->SetCurrentFolder(folder);
  auto shown = explorer->CurrentFolder();
  // The switch counts only when the window reports the same entry id afterwards; a window that
  // shows no folder also fails.
  if (!shown || shown->EntryID() != folder->EntryID()) {
    throw CliError("the window did not switch to " + folderPath);
  }
  // Pumps events so the add-in has handled the folder switch before its controls are read.
  s.DoEvents();
}

// The controls the add-in placed: the toolbar's non-built-in controls, then
// the items of its popup on the menu bar.
std::vector<Found> AddinControls(host::Explorer& explorer) {
  // Collections are 1-based: indices run from 1 through Count inclusive.
  std::vector<Found> found;
  auto& bars = explorer.CommandBars();
  auto& standard = bars.Item(kStandardBar);
  auto& tools = standard.Controls();
  for (int i = 1; i <= tools.Count(); ++i) {
    auto& c = tools.Item(i);
    // Any control on the Standard toolbar that is not built in is counted as the add-in's.
    if (c.BuiltIn()) continue;
    found.push_back({"toolbar", c.Handle()});
  }
  auto& menus = bars.Item(kMenuBar).Controls();
  for (int i = 1; i <= menus.Count(); ++i) {
    auto& c = menus.Item(i);
    // Only popups whose plain caption equals kAddinMenu are opened. Every item in such a popup is
    // taken, built in or not, and if several popups match, all their items are collected.
    if (c.Type() != host::ControlType::Popup || Plain(c.Caption()) != kAddinMenu) continue;
    auto& items = c.Controls();
    for (int j = 1; j <= items.Count(); ++j) found.push_back({"menu", items.Item(j).Handle()});
  }
  return found;
}

// Automatic, and any value the switch does not list, both come out as "automatic".
const char* StyleName(host::ButtonStyle style) {
  switch (style) {
    case host::ButtonStyle::Icon:
      return "icon";
    case host::ButtonStyle::Caption:
      return "caption";
    case host::ButtonStyle::IconAndCaption:
      return "icon and caption";
    case host::ButtonStyle::Automatic:
      break;
  }
  return "automatic";
}

// The size of errors.log under the add-in's InstDir. It is 0 when there is no add-in context, the
// directory is empty, or the size cannot be read. ClickControl compares two readings: growth from
// 1200 to 1350 bytes, for example, means the add-in wrote to its log during the click.
std::uintmax_t LogSize(session::ProfileSession& s) {
  const plexisync::Context* ctx = s.Addin();
  if (!ctx || ctx->InstDir.empty()) return 0;
  std::error_code ec;
  const auto size = fs::file_size(ctx->InstDir + "errors.log", ec);
  return ec ? 0 : size;
}

}  // namespace

void ListButtons(session::ProfileSession& s, std::ostream& out, const std::string& folder, bool asJson) {
  auto explorer = Window(s);
  SwitchTo(s, explorer, folder);
  const auto controls = AddinControls(*explorer);
  // JSON carries the raw caption, tag and tooltip; the text form passes them through
  // PrintableLine.
  if (asJson) {
    json doc;
    auto shown = explorer->CurrentFolder();
    // The folder is an empty string when the window shows no folder.
    doc["folder"] = shown ? session::FullPath(*shown) : std::string();
    doc["controls"] = json::array();
    for (const auto& f : controls) {
      const auto& c = *f.control;
      doc["controls"].push_back(json{{"place", f.place},
                                     {"tag", c.Tag()},
                                     {"caption", c.Caption()},
                                     {"style", StyleName(c.Style())},
                                     {"tooltip", c.TooltipText()},
                                     {"visible", c.Visible()},
                                     {"enabled", c.Enabled()},
                                     {"beginGroup", c.BeginGroup()},
                                     {"face", !c.Face().empty()}});
    }
    out << doc.dump(2) << "\n";
    return;
  }
  // This message appears only in text mode; JSON gives an empty controls array instead.
  if (controls.empty()) {
    out << "The add-in has no controls in this window\n";
    return;
  }
  for (const auto& f : controls) {
    const auto& c = *f.control;
    out << f.place << "  \"" << PrintableLine(c.Caption()) << "\"  tag \"" << PrintableLine(c.Tag()) << "\"  "
        << StyleName(c.Style()) << "  " << (c.Visible() ? "visible" : "hidden") << "  "
        << (c.Enabled() ? "enabled" : "disabled") << (c.BeginGroup() ? "  begins group" : "")
        << (c.Face().empty() ? "  no face" : "  face");
    if (!c.TooltipText().empty()) out << "  tooltip \"" << PrintableLine(c.TooltipText()) << "\"";
    out << "\n";
  }
}

int ClickControl(session::ProfileSession& s, std::ostream& out, const std::string& name, const std::string& folder) {
  // Refused up front because an empty name would otherwise match every control with an empty tag.
  if (name.empty()) throw UnknownControlError("no button or menu item named \"\"");
  auto explorer = Window(s);
  SwitchTo(s, explorer, folder);
  const auto controls = AddinControls(*explorer);
  // Those with the tag first (it stays while a caption changes), then those
  // with the caption; of these, the first one a person can press now (a
  // command may be on the toolbar hidden and in the menu enabled).
  std::vector<std::shared_ptr<host::CommandBarControl>> matches;
  // First pass: exact tag matches, in collection order.
  for (const auto& f : controls) {
    if (f.control->Tag() == name) matches.push_back(f.control);
  }
  for (const auto& f : controls) {
    // Second pass: caption matches, skipping controls the tag pass already took, so no control
    // appears twice.
    if (f.control->Tag() != name && Plain(f.control->Caption()) == Plain(name)) matches.push_back(f.control);
  }
  std::shared_ptr<host::CommandBarControl> chosen;
  // Prefers the first match a person could press now, i.e. visible and enabled.
  for (const auto& c : matches) {
    if (c->Visible() && c->Enabled()) {
      chosen = c;
      break;
    }
  }
  // With matches but none pressable, the first one is kept, so Click below fails with "cannot be
  // pressed now" rather than reporting an unknown name.
  if (!chosen && !matches.empty()) chosen = matches.front();
  if (!chosen) throw UnknownControlError("no button or menu item named \"" + PrintableLine(name) + "\"");
  // Log size and caption are captured before the click so both can be compared after the handler
  // has run.
  const std::uintmax_t logBefore = LogSize(s);
  const std::string captionBefore = chosen->Caption();
  out << "Pressing \"" << PrintableLine(Label(*chosen)) << "\"\n";
  if (!chosen->Click()) {
    throw CliError("\"" + PrintableLine(Label(*chosen)) + "\" cannot be pressed now (hidden or disabled)");
  }
  // Lets the click's handler finish, including any windows and questions it opens, before the log
  // is measured.
  s.DoEvents();
  int rc = 0;
  if (LogSize(s) > logBefore) {
    out << "The add-in logged an error (see plexisync log)\n";
    rc = 1;
  }
  // The handler may remove the control, so its caption is read only while it still exists; a
  // changed caption is reported.
  if (!chosen->IsDeleted() && chosen->Caption() != captionBefore) out << "Its caption is now \"" << PrintableLine(Plain(chosen->Caption())) << "\"\n";
  return rc;
}

// ---- The command line ----

void AddExplorerCommands(CommandLine& line) {
  // One Options serves every subcommand registered here. Only one subcommand runs per command
  // line, so buttons, click and the shortcuts can share a single folder field.
  struct Options {
    std::string folder;
    std::string controlName;
  };
  // Keep gives storage that lives as long as the CommandLine, which the lambdas below capture by
  // reference.
  Options& a = line.Keep<Options>();
  CLI::App& app = line.App();

  auto* buttons = app.add_subcommand(
      "buttons", "List the add-in's buttons on the explorer's \"Standard\" toolbar and its \"Plexisync\" menu");
  buttons->add_option("FOLDER", a.folder, "Switch the explorer window to this folder first");
  line.AddJson(buttons);
  // The listing always yields exit code 0; other codes come only from exceptions.
  line.On(buttons, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ListButtons(s, r.out(), a.folder, r.json());
      return 0;
    });
  });

  auto* click = app.add_subcommand(
      "click",
      "Press the add-in's toolbar button or \"Plexisync\" menu item with this tag or caption (e.g. \"Share...\", "
      "\"Unread Only\", \"Mark as Read\", \"About Plexisync\"); answer what it asks with --answer");
  click->add_option("NAME", a.controlName, "Tag or caption of the button or menu item")->required();
  click->add_option("--folder", a.folder, "Switch the explorer window to this folder first");
  line.On(click, [&a](Runner& r) {
    return r.WithSession(
        [&](session::ProfileSession& s) { return ClickControl(s, r.out(), a.controlName, a.folder); });
  });

  // Shortcuts for one click each.
  struct Shortcut {
    const char* command;
    const char* control;
    const char* help;
    bool needsFolder;
  };
  // Each row gives the subcommand, the name passed to ClickControl, its help text, and whether
  // FOLDER is required. "MarkAsRead" is a tag while the other rows use captions; ClickControl
  // tries both.
  static const Shortcut kShortcuts[] = {
      {"unread", "Unread Only", "Toggle the folder's unread-only view (the \"Unread Only\" button)", true},
      {"mark-read", "MarkAsRead", "Mark every contact of the folder as read (the \"Mark as Read\" button)", true},
      {"about", "About Plexisync", "Show the add-in's About window (menu \"About Plexisync\")", false},
      {"check-update", "Check for Update", "Check for a newer add-in (menu \"Check for Update\")", false},
  };
  for (const auto& sc : kShortcuts) {
    auto* cmd = app.add_subcommand(sc.command, sc.help);
    if (sc.needsFolder) cmd->add_option("FOLDER", a.folder, "Contacts folder path")->required();
    // Copied into the lambda as a std::string that the action keeps.
    const std::string control = sc.control;
    line.On(cmd, [&a, control](Runner& r) {
      // For rows without FOLDER, a.folder stays empty and the window keeps its current folder.
      return r.WithSession([&](session::ProfileSession& s) { return ClickControl(s, r.out(), control, a.folder); });
    });
  }
}

}  // namespace cli
