// vcard export / vcard import: a contacts folder to and from .vcf files and
// vdir folders, and vcard fields; their command-line grammar is at the end.
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "cli/addin.hpp"
#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/json_output.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "host/object_model.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/transfer/vcard_mapping.hpp"
#include "plexisync/transfer/vcard_sync.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"

namespace cli {
namespace {

using json = nlohmann::ordered_json;

// Fewer cards than this are done before a progress line would be read.
constexpr std::size_t kProgressFrom = 200;

// Runs the lookup as the person and turns a path that resolves to nothing into a CliError, so
// callers never receive a null folder.
std::shared_ptr<host::Folder> Folder(session::ProfileSession& s, const std::string& path) {
  auto folder = s.AsPerson([&] { return session::ResolveFolder(*s.Session(), path); });
  if (!folder) throw CliError("no such folder: " + path);
  return folder;
}

// Builds the progress callback handed to the vCard transfer. With no transferProgress drawer in
// the session it returns an empty callback. Otherwise it forwards only runs of at least
// kProgressFrom cards: 150 cards draw nothing, while 500 cards draw every step. `step` is captured
// as a pointer, so it must outlive the transfer; the callers pass string literals.
plexisync::VCardProgress Progress(session::ProfileSession& s, const char* step) {
  const auto& draw = s.Services().transferProgress;
  if (!draw) return {};
  return [draw, step](std::size_t done, std::size_t total) {
    if (total >= kProgressFrom) draw(step, done, total);
  };
}

// The report: JSON, or a few lines for a person. Exit code 1 when a card
// was skipped.
int Report(std::ostream& out, const plexisync::VCardReport& r, bool asJson, bool exporting) {
  // In JSON mode nothing else is printed, and the exit code still follows the skipped cards.
  if (asJson) {
    json::array_t skipped;
    // Each skipped card becomes an object of file, line and reason, in that key order, because the
    // document is an ordered_json.
    for (const auto& k : r.skipped) skipped.push_back(json{{"file", k.file}, {"line", k.line}, {"reason", k.reason}});
    // The same keys for both directions, so that one reader serves both.
    json doc = json{{"created", r.created}, {"updated", r.updated}, {"unchanged", r.unchanged},
                    {"removed", r.removed}, {"written", r.written}};
    // Added after the counts, so in the printed document the lists come after every count.
    doc["skipped"] = skipped;
    doc["notes"] = r.notes;
    PrintJson(out, doc);
  } else {
    // Export reports files written and import reports contacts created or updated; unchanged and
    // removed appear in both.
    if (exporting) {
      out << r.written << " written, " << r.unchanged << " unchanged, " << r.removed << " removed";
    } else {
      out << r.created << " created, " << r.updated << " updated, " << r.unchanged << " unchanged, " << r.removed
          << " removed";
    }
    // The skipped count is added only when there is one, e.g. "3 written, 0 unchanged, 1 removed,
    // 2 skipped".
    out << (r.skipped.empty() ? "" : ", " + std::to_string(r.skipped.size()) + " skipped") << "\n";
    for (const auto& k : r.skipped) {
      // A line of 0 or less omits ":N", so a card that failed as a whole file reads "skipped:
      // a.vcf: reason".
      out << "skipped: " << PrintableLine(k.file) << (k.line > 0 ? ":" + std::to_string(k.line) : "") << ": "
          << PrintableLine(k.reason) << "\n";
    }
    for (const auto& n : r.notes) out << "note: " << PrintableLine(n) << "\n";
  }
  // 0 when every card was taken, else 1, whatever the output format.
  return r.skipped.empty() ? 0 : 1;
}

}  // namespace

int ExportVCard(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, const std::string& path,
                const std::string& version, bool replace, bool json) {
  // The version is checked before the folder is resolved, so a bad --version fails without
  // touching the session; only the exact texts "3.0" and "4.0" are accepted.
  plexisync::vcard::Version v;
  if (version == "3.0") {
    v = plexisync::vcard::Version::k30;
  } else if (version == "4.0") {
    v = plexisync::vcard::Version::k40;
  } else {
    throw CliError("--version must be 3.0 or 4.0, not \"" + version + "\"");
  }
  auto folder = Folder(s, folderPath);
  try {
    const auto report = plexisync::ExportVCards(Addin(s), folder, path, v, Progress(s, "Writing cards"), replace);
    return Report(out, report, json, true);
  } catch (const plexisync::VCardError& e) {
    throw CliError(e.what());
  }
}

int ImportVCard(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, const std::string& path,
                bool mirror, bool json) {
  auto folder = Folder(s, folderPath);
  try {
    // Import has no replace option; --mirror is passed through, and the import reads cards under
    // the step "Reading cards".
    const auto report = plexisync::ImportVCards(Addin(s), folder, path, mirror, Progress(s, "Reading cards"));
    return Report(out, report, json, false);
  } catch (const plexisync::VCardError& e) {
    throw CliError(e.what());
  }
}

// Prints a Markdown header and separator row, then one row per entry of the mapping table, in the
// table's order.
void PrintVCardFields(std::ostream& out) {
  out << "| Field | vCard 3.0 | vCard 4.0 |\n|---|---|---|\n";
  for (const auto& row : plexisync::vcard::MappingTable()) {
    out << "| " << row.field << " | " << row.v30 << " | " << row.v40 << " |\n";
  }
}

// ---- The command line ----

void AddVCardCommands(CommandLine& line) {
  // Options shared by both subcommands. The handlers capture `a` by reference, so it must be the
  // instance that `line` keeps, not a local of this function.
  struct Options {
    std::string folder;
    std::string path;
    // Applied when --version is not given.
    std::string version = "3.0";
    bool mirror = false;
    bool replace = false;
  };
  Options& a = line.Keep<Options>();
  auto* vcard = line.App().add_subcommand("vcard", "Export a contacts folder to vCard, or import vCards into it");
  // With CLI11, `vcard` alone is rejected: exactly one of export, fields or import must follow.
  vcard->require_subcommand(1);

  auto* ex = vcard->add_subcommand(
      "export",
      "Write the folder's contacts to PATH: a .vcf file of all cards, or a vdir folder (one <UID>.vcf per "
      "contact; files of contacts no longer in the folder are removed, unchanged ones are not rewritten)");
  ex->add_option("FOLDER", a.folder, "Contacts folder path, e.g. Contacts/Team")->required();
  ex->add_option("PATH", a.path, "A .vcf file or a vdir folder")->required();
  ex->add_option("--version", a.version, "vCard version to write: 3.0 (default) or 4.0");
  ex->add_flag("--replace", a.replace,
               "Make a vdir that holds other cards this folder's copy (the cards the folder lacks are removed)");
  line.AddJson(ex);
  // The handler runs after parsing, so it reads the options as given; the session is opened only
  // when this subcommand was chosen.
  line.On(ex, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      return ExportVCard(s, r.out(), a.folder, a.path, a.version, a.replace, r.json());
    });
  });
  auto* fields = vcard->add_subcommand(
      "fields", "Print which vCard property carries each contact field (a Markdown table)");
  // Needs no profile, so it runs without a session.
  line.On(fields, [](Runner& r) {
    PrintVCardFields(r.out());
    return 0;
  });
  auto* im = vcard->add_subcommand(
      "import",
      "Read the cards of PATH (a .vcf file or a vdir folder) into the folder: new UIDs become contacts, known "
      "ones update their contact in place; exit code 1 when a card could not be read");
  im->add_option("FOLDER", a.folder, "Contacts folder path, e.g. Contacts/Team")->required();
  im->add_option("PATH", a.path, "A .vcf file or a vdir folder")->required();
  // Both subcommands write into the same Options, but mirror is read only by import and replace
  // only by export.
  im->add_flag("--mirror", a.mirror,
               "Also delete the folder's contacts whose UID no card has (only when every card could be read)");
  line.AddJson(im);
  line.On(im, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      return ImportVCard(s, r.out(), a.folder, a.path, a.mirror, r.json());
    });
  });
}

}  // namespace cli
