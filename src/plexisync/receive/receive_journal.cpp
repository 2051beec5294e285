/*
 * Keeps the progress of receiving one update mail so that a later run can finish it: the values go
 * in a key-store entry named by the mail id under the receiving key, and the mail's text goes in a
 * file of its own. Create writes the file and then a fresh entry with every value at its start, in
 * one transaction. Load reads the entry and the file back and refuses an entry whose text length,
 * sender stamp, folder, answers or stage does not hold up. The Keep methods overwrite single
 * values as the work advances, Failed counts repeated failures at one position, and Remove and
 * RemoveTextFile discard the entry and the file.
 */
#include "plexisync/receive/receive_journal.hpp"

#include <charconv>
#include <string_view>

#include "platform/textfile.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/receive/receive_mail.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"

namespace plexisync {

namespace {

// The whole text must be a number: "12" gives 12 and "-1" gives -1, while "", "12x" or a value out
// of int range give the fallback.
int ToInt(const std::string& text, int fallback) {
  int value = fallback;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

// The three answers as one value: "deletion newer older".
std::string AnswersText(int d, int n, int o) {
  // For example (0, 3, 1) gives "0 3 1", which Load splits again at its two spaces.
  return std::to_string(d) + " " + std::to_string(n) + " " + std::to_string(o);
}

}  // namespace

std::string ReceiveJournal::ReceivingKeyPath() { return std::string(kProductKey) + kReceivingKey; }

std::string ReceiveJournal::InvitationsKeyPath() { return std::string(kProductKey) + kInvitationsKey; }

ReceiveJournal::ReceiveJournal(Context& ctx, std::string mailId)
    : ctx_(ctx), mailId_(std::move(mailId)), key_(ReceivingKeyPath() + "\\" + mailId_) {}

// Each subkey name is the mail id of an entry that was never removed; an absent parent key means
// nothing is unfinished.
std::vector<std::string> ReceiveJournal::Unfinished(Context& ctx) {
  CRegistry& reg = ctx.reg();
  const std::string parent = ReceivingKeyPath();
  if (!reg.KeyExists(parent)) return {};
  return reg.GetAllSubKeys(parent);
}

bool ReceiveJournal::Exists() const { return ctx_.reg().KeyExists(key_); }

std::string ReceiveJournal::TextFile() const { return ctx_.InstallFile("receiving-" + mailId_ + ".pxs"); }

void ReceiveJournal::Create(const std::string& text, const std::string& folderId, const std::string& folderPath,
                            const CSender& sender) {
  // The text goes to a file of its own, forced to disk before the entry
  // names it: a value of megabytes in the key store would weigh on every
  // look-up of the keys beside it.
  platform::WriteTextFile(TextFile(), text);
  // One reading of the clock serves both the stored "Started" and the in-memory start, so the two
  // agree.
  const platform::DateTime now = ctx_.Now();
  CRegistry& reg = ctx_.reg();
  reg.Transact([&] {
    // A leftover of an earlier attempt at the same mail is replaced whole.
    if (reg.KeyExists(key_)) reg.DeleteKey(key_);
    if (!reg.CreateKey(key_)) throw AddinError(kErrComponentFailure, "The receiving entry could not be made");
    Put({{"Length", std::to_string(text.size())},
         {"Folder", folderId},
         {"Path", folderPath},
         {"SenderName", sender.Name},
         {"SenderEmail", sender.Email},
         {"SenderEntryID", sender.entryID},
         {"SenderLastUpdate", sender.LastUpdate.ToText()},
         {"Stage", "0"},
         {"DeleteNext", "0"},
         {"RecordNext", "0"},
         {"AskedAt", "-1"},
         {"SavedID", ""},
         {"OldID", ""},
         {"Answers", AnswersText(0, 0, 0)},
         {"Failures", "0"},
         {"FailedAt", "-1"},
         {"Started", now.ToText()}});
  });
  // The in-memory fields are reset only after the transaction has returned, and they match the
  // values just written.
  resumed = false;
  stage = kNothingDone;
  deleteNext = recordNext = 0;
  askedAt = failedAt = -1;
  savedId.clear();
  oldId.clear();
  deleteAnswer = newerAnswer = olderAnswer = failures = 0;
  started = now;
}

bool ReceiveJournal::Load(std::string& text, std::string& folderId, std::string& folderPath, CSender& sender) {
  CRegistry& reg = ctx_.reg();
  if (!reg.KeyExists(key_)) return false;
  // The values are matched by name, so their order in the key store does not matter; a name
  // missing from the entry leaves an empty text, which the parsing below turns into a fallback or
  // a refusal.
  std::string values[17];
  const char* names[17] = {"Folder", "Path",       "SenderName", "SenderEmail", "SenderEntryID",
                           "SenderLastUpdate", "Stage", "DeleteNext", "RecordNext", "AskedAt",
                           "SavedID", "OldID",      "Answers",    "Failures",    "FailedAt", "Length", "Started"};
  for (const auto& [name, value] : reg.GetAllValueTexts(key_)) {
    for (int i = 0; i < 17; ++i) {
      if (name == names[i]) values[i] = value;
    }
  }
  // The kept text, whole: a file cut short or gone is no copy of the mail.
  if (!PassOver([&] { text = platform::ReadTextFile(TextFile()); })) return false;
  // The length written by Create is compared as text with the size of the file read now, so a file
  // that was cut short or grew is refused.
  if (std::to_string(text.size()) != values[15]) return false;
  folderId = values[0];
  folderPath = values[1];
  sender.Name = values[2];
  sender.Email = values[3];
  sender.entryID = values[4];
  const auto last = platform::DateTime::TryParse(values[5]);
  if (!last || folderId.empty()) return false;
  sender.LastUpdate = *last;
  stage = ToInt(values[6], kNothingDone);
  deleteNext = ToInt(values[7], 0);
  recordNext = ToInt(values[8], 0);
  askedAt = ToInt(values[9], -1);
  savedId = values[10];
  oldId = values[11];
  const std::string& answers = values[12];
  const auto first = answers.find(' ');
  const auto second = first == std::string::npos ? std::string::npos : answers.find(' ', first + 1);
  // The answers need both spaces: "0 3" is refused, while a part that is not a number becomes 0.
  if (second == std::string::npos) return false;
  deleteAnswer = ToInt(answers.substr(0, first), 0);
  newerAnswer = ToInt(answers.substr(first + 1, second - first - 1), 0);
  olderAnswer = ToInt(answers.substr(second + 1), 0);
  resumed = true;
  failures = ToInt(values[13], 0);
  failedAt = ToInt(values[14], -1);
  // An entry kept by an earlier version has no start: the resume counts as
  // the start then.
  started = platform::DateTime::TryParse(values[16]).value_or(ctx_.Now());
  // A stage outside kNothingDone to kContactsDone, or a negative next index, refuses the entry.
  return stage >= kNothingDone && stage <= kContactsDone && deleteNext >= 0 && recordNext >= 0;
}

void ReceiveJournal::Put(const std::vector<std::pair<std::string, std::string>>& values) {
  // A failed write throws instead of returning, so a step that records progress never goes on past
  // a value that was not kept.
  if (!ctx_.reg().SetTextValues(key_, values)) {
    throw AddinError(kErrComponentFailure, "The progress of the update mail could not be kept");
  }
}

void ReceiveJournal::KeepStage(int done) { Put({{"Stage", std::to_string(done)}}); }

void ReceiveJournal::KeepDeleteNext(int next) { Put({{"DeleteNext", std::to_string(next)}}); }

void ReceiveJournal::KeepRecordNext(int next) {
  // Moving to the next record also clears the saved and old ids, so that no unfinished replacement
  // is left named.
  Put({{"RecordNext", std::to_string(next)}, {"SavedID", ""}, {"OldID", ""}});
}

void ReceiveJournal::KeepRecordSaved(const std::string& newId, const std::string& old) {
  // Both ids are kept together, so a resumed run can find the saved contact and the old copy it
  // must still remove.
  Put({{"SavedID", newId}, {"OldID", old}});
}

void ReceiveJournal::KeepFolder(const std::string& folderId) { Put({{"Folder", folderId}}); }

void ReceiveJournal::KeepAnswer(int position, int atStage, int next) {
  // Any stage other than kDeletedDone moves RecordNext, and the three answers are written as the
  // members hold them now, so they must be set before the call.
  Put({{"AskedAt", std::to_string(position)},
       {atStage == kDeletedDone ? "DeleteNext" : "RecordNext", std::to_string(next)},
       {"Answers", AnswersText(deleteAnswer, newerAnswer, olderAnswer)}});
}

void ReceiveJournal::Remove() {
  CRegistry& reg = ctx_.reg();
  // An entry that is already gone is no failure; only a delete that fails throws.
  if (reg.KeyExists(key_) && !reg.DeleteKey(key_)) {
    throw AddinError(kErrComponentFailure, "The finished update mail's entry could not be removed");
  }
}

void ReceiveJournal::RemoveTextFile() {
  // A file that cannot be deleted is passed over and does not fail the receiving.
  PassOver([&] { platform::DeleteFile(TextFile()); });
}

// Counts failures in a row at one position: failing at 12 gives 1, at 12 again gives 2, and then
// at 13 the count goes back to 1. Each count is kept, and true means another attempt is allowed
// while the count stays below kApplyAttempts.
bool ReceiveJournal::Failed(int position) {
  if (failedAt == position) {
    ++failures;
  } else {
    failedAt = position;
    failures = 1;
  }
  Put({{"Failures", std::to_string(failures)}, {"FailedAt", std::to_string(failedAt)}});
  return failures < kApplyAttempts;
}

}  // namespace plexisync
