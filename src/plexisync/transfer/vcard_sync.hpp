#pragma once
// A contacts folder to and from vCard: one .vcf file of many cards, or a
// vdir folder (one <UID>.vcf per contact, as vdirsyncer and khard keep
// them). A card's UID is the contact's identity in the sharing group (its
// CorrID), so every copy of a shared folder exports the same UIDs.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plexisync/transfer/vcard_format.hpp"

namespace host {
class Folder;
}

namespace plexisync {

class Context;

// The whole command cannot run (no such file, a file over 256 MB, not a
// folder): nothing was changed.
class VCardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VCardReport {
  std::size_t created = 0;    // import: contacts made
  std::size_t updated = 0;    // import: contacts changed in place
  std::size_t unchanged = 0;  // import: contacts the card already matched; export: files left alone
  std::size_t removed = 0;    // import --mirror: contacts deleted; export: files of contacts no longer there
  std::size_t written = 0;    // export: cards written
  struct Skipped {
    std::string file;  // a file, or a contact's name on export
    std::size_t line = 0;
    std::string reason;
  };
  std::vector<Skipped> skipped;
  std::vector<std::string> notes;  // "file:line: what was left out"
};

// Called with (done, total) as the work goes on.
using VCardProgress = std::function<void(std::size_t, std::size_t)>;

// True for a PATH that names one file of cards (it ends in ".vcf"); any
// other path is a vdir folder.
bool IsCardFile(const std::filesystem::path& path);

// Writes every contact of the folder. To a file: all cards at once
// (a temporary file, then renamed over the old one). To a vdir: the folder
// is made when missing; a file is rewritten only when its card changed, and
// .vcf files of contacts the folder no longer holds are removed. A vdir
// remembers the folder it mirrors (kVdirMark): one that already holds
// cards but is not this folder's mirror is refused, unless `replace` makes
// it one (its other cards are removed). Throws VCardError when the path
// cannot be used; nothing is changed then.
VCardReport ExportVCards(Context& ctx, const std::shared_ptr<host::Folder>& folder, const std::filesystem::path& path,
                         vcard::Version version, const VCardProgress& progress = {}, bool replace = false);

// The file in a vdir that names the folder it mirrors (its entry id).
inline constexpr const char* kVdirMark = ".plexisync-folder";

// Reads the cards and makes the folder hold them: a new UID makes a new
// contact, a known one updates its contact in place (one normal save per
// card, only when something changed). With `mirror`, contacts whose UID no
// source card has are deleted (to Deleted Items) — but only when every
// card could be read. Unreadable cards are skipped and reported. Throws
// VCardError when the path cannot be read at all.
VCardReport ImportVCards(Context& ctx, const std::shared_ptr<host::Folder>& folder, const std::filesystem::path& path,
                         bool mirror, const VCardProgress& progress = {});

}  // namespace plexisync
