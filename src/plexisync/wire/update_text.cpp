/*
 * Builds and takes apart the update mail's text. The writers compose the head from a path line, a
 * recipients block and deleted lines; UpdateMailText puts that head in front of the contact
 * records and ImportMailText ends it with the import marker instead. On reading, SplitUpdateText
 * cuts a text into head, closed records and an unclosed tail, and BlocksOf, DeletedCorrIds and
 * ReadRecipientsBlock then look only where each block may stand. Every result of the split is a
 * view into the caller's text, so that text must outlive it.
 */
#include "plexisync/wire/update_text.hpp"

#include "platform/text.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/wire/contact_record.hpp"

namespace plexisync {

namespace {

// Searching with the CR LF included means an ":EndOfContact:" that does not end a line is never
// taken as a record's end.
constexpr std::string_view kRecordEnd = ":EndOfContact:\r\n";

// The end of the text's last record when only an import marker follows it.
bool ImportMarkerAfterRecords(std::string_view text, const UpdateTextParts& parts) {
  // A truncated tail means the last record was not the text's end, so no marker can directly
  // follow it.
  if (parts.records.empty() || !parts.truncated.empty()) return false;
  const std::string_view& last = parts.records.back();
  // `parts` must come from splitting this same `text`: the view's offset into it plus its length
  // reaches the end marker, and 2 skips the CR LF; a record at offset 10 of length 100 gives 112.
  const std::size_t after = static_cast<std::size_t>(last.data() - text.data()) + last.size() + 2;
  // The guard keeps substr from throwing; only an exact marker with nothing after it counts.
  return after <= text.size() && text.substr(after) == kImportMarker;
}

}  // namespace

std::string RecipientsBlock(const std::vector<RecipientEntry>& entries) {
  std::string block = std::string(kStartOfRecipients) + kLineEnd;
  for (const RecipientEntry& e : entries) {
    // An empty list yields just the start and end lines.
    block.append(kStartOfRec).append(e.address).append(kMidOfRec).append(e.name).append(kEndOfRec).append(kLineEnd);
  }
  return block.append(kEndOfRecipients).append(kLineEnd);
}

std::string DeletedLine(std::string_view corrId) {
  return std::string(kStartOfDeleted).append(corrId).append(kLineEnd);
}

std::string UpdateHead(std::string_view pathLine, std::string_view recipientsBlock, std::string_view deletedLines) {
  std::string head;
  // The 2 is room for the line end after the path line.
  head.reserve(pathLine.size() + 2 + recipientsBlock.size() + deletedLines.size());
  return head.append(pathLine).append(kLineEnd).append(recipientsBlock).append(deletedLines);
}

std::string UpdateMailText(std::string_view head, std::string records) {
  // Inserting in front keeps the records' own buffer, so capacity reserved there avoids a second
  // allocation.
  records.insert(0, head);
  return records;
}

// No line end follows the marker, matching the exact comparison the reader makes.
std::string ImportMailText(std::string_view head) { return std::string(head).append(kImportMarker); }

UpdateBlocks BlocksOf(std::string_view text) {
  const UpdateTextParts parts = SplitUpdateText(text);
  UpdateBlocks b;
  // A marker inside a record's values counts for neither test.
  b.import = parts.head.find(kImportMarker) != std::string_view::npos || ImportMarkerAfterRecords(text, parts);
  b.contacts = !parts.records.empty() || !parts.truncated.empty();
  b.recipients = parts.head.find(kStartOfRecipients) != std::string_view::npos;
  b.deleted = parts.head.find(kStartOfDeleted) != std::string_view::npos;
  return b;
}

std::vector<RecipientEntry> ReadRecipientsBlock(std::string_view head, bool& found) {
  found = false;
  const std::string_view start(kStartOfRecipients);
  const std::size_t blockStart = head.find(start);
  if (blockStart == std::string_view::npos) return {};
  found = true;
  const std::size_t from = blockStart + start.size();
  const std::size_t blockEnd = head.find(kEndOfRecipients, from);
  if (blockEnd == std::string_view::npos) {
    throw AddinError(kErrBadFileFormat, "The recipients block has no \"" + std::string(kEndOfRecipients) +
                                            "\"; the members are left as they were");
  }
  const std::string_view block = head.substr(from, blockEnd - from);

  const std::string_view rec(kStartOfRec);
  const std::string_view mid(kMidOfRec);
  const std::string_view end(kEndOfRec);
  std::vector<RecipientEntry> entries;
  // The next ":MidOfRec:" and ":EndOfRec:" are found once and looked for
  // again only when an entry starts past them: the reading stays linear.
  std::size_t nextMid = block.find(mid);
  std::size_t nextEnd = block.find(end);
  for (std::size_t at = block.find(rec); at != std::string_view::npos;) {
    if (entries.size() == kMaxRecipientEntries) {
      throw AddinError(kErrBadFileFormat, "The recipients block has more than " +
                                              std::to_string(kMaxRecipientEntries) +
                                              " entries; the members are left as they were");
    }
    const std::size_t addressStart = at + rec.size();
    // Example: if the first ":MidOfRec:" sits at 40 and the next entry's address starts at 60, the
    // search restarts from 60; otherwise the cached position is reused.
    if (nextMid != std::string_view::npos && nextMid < addressStart) nextMid = block.find(mid, addressStart);
    const std::string_view address = nextMid == std::string_view::npos
                                         ? block.substr(addressStart)
                                         : block.substr(addressStart, nextMid - addressStart);
    std::string_view name;
    if (nextMid != std::string_view::npos) {
      const std::size_t nameStart = nextMid + mid.size();
      if (nextEnd != std::string_view::npos && nextEnd < nameStart) nextEnd = block.find(end, nameStart);
      if (nextEnd != std::string_view::npos) name = block.substr(nameStart, nextEnd - nameStart);
    }
    // Checked before the entry is stored, so a refused block returns nothing.
    if (platform::CharacterCount(address) + platform::CharacterCount(name) > kMaxRecipientEntryLength) {
      throw AddinError(kErrBadFileFormat, "Entry " + std::to_string(entries.size() + 1) +
                                              " of the recipients block is longer than " +
                                              std::to_string(kMaxRecipientEntryLength) +
                                              " characters; the members are left as they were");
    }
    entries.push_back({platform::DropControlCharacters(address), platform::DropControlCharacters(name)});
    // The next search begins inside this entry's address, so a ":StartOfRec:" within an address or
    // name starts a new entry.
    at = block.find(rec, addressStart);
  }
  return entries;
}

UpdateTextParts SplitUpdateText(std::string_view text) {
  const std::string_view start(kStartOfContact);
  const std::string_view endMarker(kEndOfContact);
  const std::string_view import(kImportMarker);

  UpdateTextParts parts;
  std::size_t pos = text.find(start);
  // Without any record start the whole text is head.
  parts.head = text.substr(0, pos == std::string_view::npos ? text.size() : pos);
  while (pos != std::string_view::npos && pos < text.size()) {
    // The record's end is the first end marker whose line is followed by
    // another record, by the end of the text, or by an import marker that
    // closes the text; any other end marker is part of a value.
    std::size_t search = pos + start.size();
    std::size_t next = std::string_view::npos;
    bool closed = false;
    while (true) {
      const std::size_t end = text.find(kRecordEnd, search);
      if (end == std::string_view::npos) break;
      const std::size_t after = end + kRecordEnd.size();
      const std::string_view rest = text.substr(after);
      // An end marker counts only when followed by nothing, exactly the import marker, or another
      // record start.
      if (rest.empty() || rest == import || rest.substr(0, start.size()) == start) {
        // The length stops after ":EndOfContact:", leaving its CR LF out of the record.
        parts.records.push_back(text.substr(pos, end + endMarker.size() - pos));
        closed = true;
        next = (rest.empty() || rest == import) ? std::string_view::npos : after;
        break;
      }
      // Moving one past a rejected marker lets the search find the next one, for instance after a
      // marker text held in a value.
      search = end + 1;
    }
    if (!closed) {
      // Everything from the unclosed start onward is one truncated tail; record starts inside it
      // are not split out.
      parts.truncated = text.substr(pos);
      break;
    }
    pos = next;
  }
  return parts;
}

std::vector<std::string> DeletedCorrIds(std::string_view head) {
  const std::string_view marker(kStartOfDeleted);
  std::vector<std::string> ids;
  for (std::size_t at = head.find(marker); at != std::string_view::npos; at = head.find(marker, at + 1)) {
    const std::size_t from = at + marker.size();
    // With fewer than 48 characters left after the marker there is no CorrID; from never exceeds
    // the size, so the subtraction cannot wrap.
    if (head.size() - from < kCorrIdLength) continue;
    const std::string_view id = head.substr(from, kCorrIdLength);
    // A line that ends before 48 characters holds no CorrID: its line end
    // and the next line are not part of one.
    if (id.find_first_of("\r\n") != std::string_view::npos) continue;
    ids.emplace_back(id);
  }
  return ids;
}

}  // namespace plexisync
