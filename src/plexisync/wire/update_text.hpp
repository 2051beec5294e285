#pragma once
// The text of an update mail: what travels between the copies of a shared
// folder, in the mail's one attachment kBodyFile. This folder (wire/) is the
// only place that writes or reads it; tests/data/wire/ holds examples
// written by hand from this description.
//
// Lines end with CR LF; nothing is escaped, markers are found by plain,
// case-sensitive search:
//
//   <folder path>:EndOfPath:                                  (path_line.hpp)
//   :StartOfRecipients:
//   :StartOfRec:<address>:MidOfRec:<name>:EndOfRec:           one per member
//   :EndOfRecipients:
//   :StartOfDeleted:<CorrID>                                  one per deleted contact
//   then either the contact records (the update mail proper, contact_record.hpp)
//   or :IMPORTTOTHISFOLDER:  (the import mail, no line end after it)
//
// The text before the first record is the head.
//
// Reading does not trust the text. Values in contact records are not
// escaped, so marker texts may occur inside them; these rules keep such
// text from cutting records short or being read as deletions:
//   - the head is the text before the first ":StartOfContact:"; deleted lines
//     and the recipients block count only there;
//   - a record runs from its ":StartOfContact:" to the ":EndOfContact:" CR LF
//     that is followed by the next ":StartOfContact:" or by the end of the
//     text (an import mail's marker may follow the last record's end too);
//   - a record without such an end is truncated and is not applied.
// Texts that follow the layout read exactly as the plain searches read them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plexisync {

// The subject of every update mail.
inline constexpr const char* kUpdateMailSubject = "3830308006600";
// The attachment's name (and the body file's, in the installation folder).
inline constexpr const char* kBodyFile = "body.pxs";

inline constexpr const char* kStartOfRecipients = ":StartOfRecipients:";
inline constexpr const char* kEndOfRecipients = ":EndOfRecipients:";
inline constexpr const char* kStartOfRec = ":StartOfRec:";
inline constexpr const char* kMidOfRec = ":MidOfRec:";
inline constexpr const char* kEndOfRec = ":EndOfRec:";
inline constexpr const char* kStartOfDeleted = ":StartOfDeleted:";
inline constexpr const char* kImportMarker = ":IMPORTTOTHISFOLDER:";
inline constexpr const char* kLineEnd = "\r\n";
// Every CorrID that travels has exactly this many characters.
inline constexpr std::size_t kCorrIdLength = 48;

// Bounds a reader holds an arrived text to: a recipients block of more
// entries, or with an entry of more characters (address and name together),
// is refused whole.
inline constexpr std::size_t kMaxRecipientEntries = 10000;
inline constexpr std::size_t kMaxRecipientEntryLength = 1000;

// ---- writing ----

// One entry of a recipients block: a member's address and name.
struct RecipientEntry {
  std::string address;
  std::string name;
};

// The recipients block, from ":StartOfRecipients:" through
// ":EndOfRecipients:" and its line end, one line per entry in order.
std::string RecipientsBlock(const std::vector<RecipientEntry>& entries);
// One deleted line, with its line end.
std::string DeletedLine(std::string_view corrId);
// The head: the path line (Get_Path), a line end, the recipients block and
// the deleted lines.
std::string UpdateHead(std::string_view pathLine, std::string_view recipientsBlock, std::string_view deletedLines);
// The update mail's text: `records` (contact records one after the other)
// with the head put in front of them, in their own storage (room kept
// there for the head is used).
std::string UpdateMailText(std::string_view head, std::string records);
// The import mail's text: the head and the import marker.
std::string ImportMailText(std::string_view head);

// ---- reading ----

struct UpdateTextParts {
  std::string_view head;
  // Each from ":StartOfContact:" through ":EndOfContact:" (without the CR LF).
  std::vector<std::string_view> records;
  // Text from a record start that has no proper end (left unapplied).
  std::string_view truncated;
};

// Views into `text`, which must outlive the result. Never throws.
UpdateTextParts SplitUpdateText(std::string_view text);

// The blocks a text holds, each counted only where it may stand: the
// recipients block and deleted lines in the head, the import marker in the
// head or right after the last record.
struct UpdateBlocks {
  bool recipients = false;
  bool deleted = false;
  bool import = false;
  bool contacts = false;
};
UpdateBlocks BlocksOf(std::string_view text);

// The CorrIDs of the head's deleted lines, in order: the 48 characters after
// each ":StartOfDeleted:" (a line with fewer is left out).
std::vector<std::string> DeletedCorrIds(std::string_view head);

// The entries of the head's recipients block, read in one pass; an entry's
// address runs from its ":StartOfRec:" to the next ":MidOfRec:" (the rest of
// the block when none follows), its name from there to the next
// ":EndOfRec:" ("" when none follows); the next entry is looked for from the
// start of this one's address. Control characters are dropped from both.
// `found` is false (and nothing is returned) when the head has no block.
// Raises AddinError kErrBadFileFormat, before anything is returned, for a
// block without its end, of more than kMaxRecipientEntries entries or with
// an entry longer than kMaxRecipientEntryLength characters.
std::vector<RecipientEntry> ReadRecipientsBlock(std::string_view head, bool& found);

}  // namespace plexisync
