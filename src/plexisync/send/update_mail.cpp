#include "plexisync/send/update_mail.hpp"

#include <algorithm>
#include <utility>

#include "host/errors.hpp"
#include "host/object_model.hpp"
#include "platform/memory.hpp"
#include "platform/text.hpp"
#include "platform/textfile.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/send/safe_send.hpp"
#include "plexisync/storage/corr_id_source.hpp"
#include "plexisync/storage/paths.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/wire/contact_record.hpp"
#include "plexisync/wire/path_line.hpp"
#include "plexisync/wire/update_text.hpp"

namespace plexisync {

namespace {


platform::DateTime NoReferenceDate() { return platform::DateTime::FromParts(1980, 1, 1); }

// The most text one update mail may carry in its attachment when the mail
// may be `limit` bytes: room for the headers is kept, and base64 writes 4
// characters for every 3 bytes and a line end after every 76 characters.
std::size_t AttachmentBudget(std::uint64_t limit) {
  constexpr std::uint64_t kHeaderRoom = 16 * 1024;
  const std::uint64_t room = limit > kHeaderRoom ? limit - kHeaderRoom : 0;
  return static_cast<std::size_t>(room / 78 * 76 / 4 * 3);
}

// The first `n` characters of a UTF-8 text (a sequence is never cut).
std::string FirstCharacters(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// The names of a "List" key whose text reads as a true flag: the contacts
// the folder held at its last send. A text that is no flag counts as not
// listed, so that contact goes out again rather than never.
RegNameSet ListedNames(const std::vector<std::pair<std::string, std::string>>& values) {
  RegNameSet listed;
  listed.reserve(values.size());
  for (const auto& [name, text] : values) {
    if (text == "1" || platform::TryToBoolean(text).value_or(false)) listed.insert(name);
  }
  return listed;
}

// Moves the bar on by one, as far as its maximum (a folder that grows
// while the client handles its messages must not stop the work).
void Advance(platform::ProgressBar& bar) {
  if (bar.Value() < bar.Max()) bar.SetValue(bar.Value() + 1);
}

}  // namespace

CUpdateMail::CUpdateMail(Context& ctx) : ctx_(ctx) {}

namespace {
struct UnsentUpdateList {
  std::vector<UnsentUpdate> list;
};
}  // namespace

const std::vector<UnsentUpdate>& UnsentUpdates(Context& ctx) { return ctx.State<UnsentUpdateList>().list; }

void NoteUnsentUpdate(Context& ctx, UnsentUpdate unsent) {
  ForgetUnsentUpdate(ctx, unsent.folderId);
  ctx.State<UnsentUpdateList>().list.push_back(std::move(unsent));
}

void ForgetUnsentUpdate(Context& ctx, const std::string& folderId) {
  auto& list = ctx.State<UnsentUpdateList>().list;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const UnsentUpdate& u) { return u.folderId == folderId; }),
             list.end());
}

CUpdateMail::~CUpdateMail() {
  if (!Waiting()) return;
  for (const std::string& id : waitingMails_) {
    PassOver([&] { Purge_Item(ctx_, ctx_.app().Session()->GetItemFromID(id)); });
  }
  if (!waitingImportMail_.empty()) {
    PassOver([&] { Purge_Item(ctx_, ctx_.app().Session()->GetItemFromID(waitingImportMail_)); });
  }
  if (!waitingMails_.empty()) PassOver([&] { MailNotSent(); });
}

platform::DateTime CUpdateMail::MaxDate(const platform::DateTime& a, const platform::DateTime& b) {
  return a > b ? a : b;
}

bool CUpdateMail::Initialize_Update() {
  bool pastFirstRecipient = false;
  try {
    CRegistry& reg = ctx_.reg();
    ProgressForm* progress = PB ? &Progress(ctx_) : nullptr;
    std::string caption;
    if (progress) {
      progress->TheBar().SetValue(0);
      const std::string name = tF_->Name();
      caption = platform::CharacterCount(name) < 18 ? "Updating folder '" + name + "'"
                                          : "Updating folder '" + FirstCharacters(name, 15) + "...'";
      progress->Show(false);
    }

    dontSendComments_ = StoredDontSendComments(ctx_);
    sendUpdated_ = StoredSendUpdated(ctx_);
    sentSomething_ = false;
    std::vector<RecipientEntry> block;
    stampAll_ = true;

    const std::string listKey = ListKeyPath(ctx_, folderId_);
    listNames_.clear();
    listSnapshot_.clear();
    listExisted_ = reg.KeyExists(listKey);
    if (listExisted_) {
      listSnapshot_ = reg.GetAllValueTexts(listKey);
      for (const auto& [name, text] : listSnapshot_) listNames_.push_back(name);
    }
    // Which contacts were sent before is decided by the list as read here,
    // once for the whole send (a contact that arrives meanwhile counts as
    // new and goes out again: sent twice, never missed).
    listed_ = ListedNames(listSnapshot_);

    Ensure_Key(ctx_, folderId_);
    reg.GetAllSubKeys(FolderKeyPath(ctx_, folderId_), subkeys_);
    if (subkeys_.empty()) {
      if (progress) progress->Hide();
      return false;
    }

    if (progress) {
      progress->Message().SetCaption(caption + " Gathering data...");
      progress->TheBar().SetMax(static_cast<int>(subkeys_.size()));
    }
    ctx_.DoEvents();
    const auto session = ctx_.app().Session();
    for (const auto& subkey : subkeys_) {
      // The folder's own data keys ("List", "mapping", "Import") hold no members.
      Member member;
      if (!IsFolderDataKey(subkey)) {
        const auto read = [&] { member = ReadMember(ctx_, folderId_, subkey); };
        if (pastFirstRecipient) {
          PassOver(read);
        } else {
          read();
        }
      }
      if (member.Flag().value_or(false)) {
        pastFirstRecipient = true;
        // A recipient that cannot be had is left out of both mails (and so
        // is never stamped); one that exists but cannot be reached is logged.
        try {
          session->GetItemFromID(subkey);
          const std::string email = member.email.value_or("");
          if (!platform::Trim(email).empty()) {
            cEntry entry;
            entry.Name = member.name.value_or("no name");
            entry.Email = email;
            // A stored date that does not read back counts as the oldest
            // one: the recipient then gets everything rather than nothing.
            const std::string stored = member.lastUpdate.value_or(kNeverUpdated);
            if (const auto date = platform::DateTime::TryParse(stored)) {
              entry.LastUpdate = *date;
            } else {
              Append_error_record(ctx_, "The last update \"" + stored + "\" of recipient " + subkey + " is no date",
                                  "Initialize_Update", "");
            }
            entry.entryID = subkey;
            block.push_back({entry.Email, entry.Name});
            clients_.push_back(std::move(entry));
          }
        } catch (const host::NotFoundError&) {
        } catch (...) {
          Append_error_record(ctx_, DescribeException(std::current_exception()) + " (recipient " + subkey + " left out)",
                              "Initialize_Update", "");
        }
      }
      if (progress) PassOver([&] { Advance(progress->TheBar()); });
      ctx_.DoEvents();
    }

    recipientsBlock_ = RecipientsBlock(block);
    if (clients_.empty()) {
      if (progress) PassOver([&] { progress->Hide(); });
      return false;
    }
    if (progress) PassOver([&] { progress->TheBar().SetValue(0); });
    PassOver([&] {
      if (StoredExport(ctx_)) {
        refDate_ = Get_rDate();
        refDateActive_ = refDate_ != NoReferenceDate();
      }
    });
    return true;
  } catch (...) {
    Error_logger(ctx_, DescribeException(std::current_exception()), "Initialize_Update", "");
    return false;
  }
}

void CUpdateMail::SortClients() {
  Protect(ctx_, "SortClients", [&] {
    importTo_.clear();
    mailRecipients_.clear();
    for (const auto& client : clients_) {
      if (client.LastUpdate >= refDate_) {
        mailRecipients_.push_back(client);
      } else {
        importTo_ += client.Email + ";";
        behind_.push_back(client.entryID);
      }
    }
  });
}

platform::DateTime CUpdateMail::Get_rDate() {
  return ProtectOr(ctx_, "Get_rDate", platform::DateTime(), [&] {
    auto items = ContactItems(tF_);
    items->Sort("[LastModificationTime]", true);
    const int n = ExportThreshold(ctx_);
    const int count = items->Count();
    if (count < n) return NoReferenceDate();
    if (!sendUpdated_) return ctx_.Now();
    int k = n;
    for (int p = n; p <= count; ++p) {
      if (listed_.count(items->Item(p)->EntryID()) == 0) {
        if (--k == 0) return ctx_.Now();
      }
    }
    return items->Item(k)->LastModificationTime();
  });
}

std::string CUpdateMail::Collect_Contacts(std::size_t recordBudget, std::vector<std::size_t>& ends) {
  auto items = ContactItems(tF_);
  CRegistry& reg = ctx_.reg();
  const std::string listKey = ListKeyPath(ctx_, folderId_);
  ProgressForm* progress = PB ? &Progress(ctx_) : nullptr;
  const int count = items->Count();
  if (progress) {
    progress->TheBar().SetValue(0);
    progress->Message().SetCaption("Sending contacts and updating database...");
    if (count >= 1) progress->TheBar().SetMax(count);
  }
  ctx_.DoEvents();

  // The contacts are taken as they are now; the client's messages handled
  // meanwhile do not change which ones this send looks at.
  std::vector<std::shared_ptr<host::Item>> contacts;
  contacts.reserve(static_cast<std::size_t>(count));
  for (auto item = items->GetFirst(); item; item = items->GetNext()) contacts.push_back(std::move(item));

  // Contacts in a state the members are known to have (saved by an arrived
  // mail or file, or sent in the second an earlier send read the folder):
  // unchanged since, they count as changed when their members were stamped
  // for them, so that they do not go back to those who have them. Notes of
  // contacts changed since, or gone, are dropped. Contacts read in this
  // send's own second are noted once it goes (SetLastUpdates): a change
  // made later in that second is then told apart by its state.
  const std::string knownKey = KnownKeyPath(ctx_, folderId_);
  RegNameMap<KnownContact> known;
  for (const auto& [id, text] : reg.GetAllValueTexts(knownKey)) {
    if (auto k = ReadKnownText(text)) known.emplace(id, std::move(*k));
  }
  std::vector<std::pair<std::string, std::string>> stillKnown;
  knownThisSecond_.clear();

  CorrIdSource corrIds(ctx_, folderId_);
  std::string records;
  std::vector<std::string> ids;
  ids.reserve(contacts.size());
  for (const auto& item : contacts) {
    const std::string id = item->EntryID();
    ids.push_back(id);
    const auto contact = std::dynamic_pointer_cast<host::ContactItem>(item);
    const platform::DateTime modified = item->LastModificationTime();
    platform::DateTime d = MaxDate(modified, item->CreationTime());
    std::string state;
    if (const auto k = known.find(id); k != known.end() && k->second.modified == modified) {
      state = ContactStateHash(ctx_, contact);
      if (state == k->second.state) {
        d = k->second.knownSince;
        stillKnown.emplace_back(id, KnownText(k->second));
      }
    }
    if (modified == snapshot_) {
      if (state.empty()) state = ContactStateHash(ctx_, contact);
      knownThisSecond_.emplace_back(id, KnownText({modified, snapshot_.AddSeconds(-1), state}));
    }
    if (!mailRecipients_.empty()) {
      bool include = !sendUpdated_ || listed_.count(id) == 0;
      for (std::size_t i = 0; !include && i < mailRecipients_.size(); ++i) {
        include = mailRecipients_[i].LastUpdate < d;
      }
      if (include) {
        const std::string corrId = corrIds.Get(id);
        if (corrId.size() != kCorrIdLength) {
          // Every receiver would take the wrong characters for its identity.
          ++skipped_;
          Append_error_record(ctx_, "The contact " + id + " was left out: its CorrID \"" + corrId + "\" is not " +
                                        std::to_string(kCorrIdLength) + " characters long",
                              "Collect_Contacts", "");
        } else {
          const std::string record = ContactToText(ctx_, contact, corrId, dontSendComments_);
          if (record.size() > recordBudget) {
            // Larger than any mail the server takes: it stays out of this
            // update and out of the list, so that every send takes it up
            // again (and says so) until it fits; the rest goes.
            std::string name;
            PassOver([&] { name = contact->FullName(); });
            oversized_.push_back(OversizedContact{id, name.empty() ? id : name, record.size()});
            continue;
          }
          // Room for the head that goes in front of the records later, and
          // growth by doubling, so that the text is moved only a few times
          // as it grows. The room asked for follows the records actually
          // taken: one large record (a note of megabytes) among thousands
          // of small contacts must not be multiplied by the folder's size.
          const std::size_t needed = records.size() + record.size() + recipientsBlock_.size() + 4096;
          if (needed > records.capacity()) {
            platform::ReserveBytes(records, std::max(needed, records.capacity() * 2));
          }
          records += record;
          ends.push_back(records.size());
          sentSomething_ = true;
        }
      }
    }
    if (progress) Advance(progress->TheBar());
    ctx_.DoEvents();
  }

  if (progress) {
    progress->Message().SetCaption("Writing database...");
    progress->TheBar().SetValue(0);
  }
  ctx_.DoEvents();

  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(ids.size());
  for (const auto& id : ids) {
    const bool left = std::any_of(oversized_.begin(), oversized_.end(), [&](const OversizedContact& o) { return o.id == id; });
    if (!left) values.emplace_back(id, "1");
  }
  // The identity entries and the new list are kept together or not at all.
  reg.Transact([&] {
    corrIds.Flush();
    if (!reg.ReplaceTextValues(listKey, values)) {
      throw AddinError(kErrComponentFailure, "The contact list of the folder could not be written");
    }
    if (stillKnown.size() != known.size() && !reg.ReplaceTextValues(knownKey, stillKnown)) {
      throw AddinError(kErrComponentFailure, "The known contacts of the folder could not be written");
    }
  });
  listRewritten_ = true;
  current_.clear();
  current_.reserve(ids.size());
  if (progress) {
    auto& bar = progress->TheBar();
    bar.SetValue(std::min(bar.Max(), std::max(bar.Min(), static_cast<int>(ids.size()))));
  }
  for (auto& id : ids) current_.insert(std::move(id));
  return records;
}

std::string CUpdateMail::Collect_Deleted() {
  if (listNames_.empty()) return {};
  CorrIdSource corrIds(ctx_, folderId_);
  std::string lines;
  for (const auto& name : listNames_) {
    // The list now holds exactly the folder's contacts, each with "1".
    if (current_.count(name) != 0) continue;
    const std::string corrId = corrIds.Get(name);
    if (corrId.size() != kCorrIdLength) {
      ++skipped_;
      Append_error_record(ctx_, "The deletion of " + name + " was left out: its CorrID \"" + corrId + "\" is not " +
                                    std::to_string(kCorrIdLength) + " characters long",
                          "Collect_Deleted", "");
      continue;
    }
    lines += DeletedLine(corrId);
  }
  corrIds.Flush();
  return lines;
}

std::shared_ptr<host::MailItem> CUpdateMail::ComposeMail(const std::string& bcc, const std::string& text) {
  auto mail = ctx_.app().CreateMailItem();
  mail->SetSubject(kUpdateMailSubject);
  mail->SetBCC(bcc);
  const std::string bodyFile = ctx_.InstallFile(kBodyFile);
  bool attached = false;
  try {
    attached = Attach_Body(ctx_, *mail, text);
  } catch (...) {
    PassOver([&] { platform::DeleteFile(bodyFile); });
    throw;
  }
  // The body file exists only between its writing and its attaching.
  PassOver([&] { platform::DeleteFile(bodyFile); });
  if (!attached) return nullptr;
  return mail;
}

std::shared_ptr<host::MailItem> CUpdateMail::CreateUpdateMail(const std::shared_ptr<host::Folder>& tF) {
  if (!tF) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
  tF_ = tF;
  folderId_ = tF->EntryID();
  clients_.clear();
  mailRecipients_.clear();
  behind_.clear();
  importTo_.clear();
  importMail_.reset();
  mails_.clear();
  oversized_.clear();
  waitingMails_.clear();
  waitingImportMail_.clear();
  mailNotSent_ = false;
  mailComposed_ = false;
  importMailSent_ = false;
  listRewritten_ = false;
  listed_.clear();
  current_.clear();
  refDateActive_ = false;
  refDate_ = platform::DateTime();
  skipped_ = 0;
  // Every change made from this moment on goes with the next send.
  snapshot_ = ctx_.Now();
  if (!Initialize_Update()) return nullptr;

  if (refDateActive_) {
    if (PB) {
      Progress(ctx_).Message().SetCaption("Sorting lists...");
      Progress(ctx_).TheBar().SetValue(0);
    }
    SortClients();
  } else {
    mailRecipients_ = clients_;
  }

  try {
    const std::string path = Get_Path(ctx_, tF_);
    // Without its path a mail would land in the receivers' default folder.
    if (path.empty()) throw AddinError(kErrPathNotFound, "The path of the folder could not be had");
    // Every part of the update mail carries the path and the whole
    // recipients block (a part without it would switch members off); the
    // deleted lines go in the first part only.
    partBudget_ = AttachmentBudget(ctx_.app().MaxOutgoingMailBytes());
    const std::string headRest = UpdateHead(path, recipientsBlock_, "");
    std::vector<std::size_t> ends;
    std::string contacts = Collect_Contacts(partBudget_ > headRest.size() ? partBudget_ - headRest.size() : 0, ends);
    const std::string deleted = Collect_Deleted();
    const std::string head = UpdateHead(path, recipientsBlock_, deleted);

    if ((!deleted.empty() || !contacts.empty()) && !mailRecipients_.empty()) {
      std::string bcc;
      for (const auto& r : mailRecipients_) bcc += r.Email + ";";
      ComposeParts(bcc, head, headRest, std::move(contacts), ends);
      // Without the body of every part nothing is made: the same changes go
      // next time.
      if (mails_.empty()) MailNotSent();
      mailComposed_ = !mails_.empty();
    }

    if (!importTo_.empty()) {
      importMail_ = ComposeMail(importTo_, ImportMailText(head));
      // Without the import mail the recipients behind learn nothing.
      if (!importMail_) stampAll_ = false;
    }
  } catch (...) {
    // The list goes back as it was, so that nothing of this send is lost.
    mails_.clear();
    MailNotSent();
    throw;
  }
  return mails_.empty() ? nullptr : mails_.front();
}

void CUpdateMail::ComposeParts(const std::string& bcc, const std::string& head, const std::string& headRest,
                               std::string records, const std::vector<std::size_t>& ends) {
  mails_.clear();
  if (head.size() + records.size() <= partBudget_) {
    // One mail: the head goes in front of the records in the room kept for it.
    if (auto mail = ComposeMail(bcc, UpdateMailText(head, std::move(records)))) mails_.push_back(std::move(mail));
    return;
  }
  // Several, split between records only.
  std::string part = head;
  bool hasRecords = false;
  const auto flush = [&] {
    auto mail = ComposeMail(bcc, part);
    if (!mail) return false;
    mails_.push_back(std::move(mail));
    part = headRest;
    hasRecords = false;
    return true;
  };
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    const std::size_t length = end - start;
    if (hasRecords && part.size() + length > partBudget_ && !flush()) {
      mails_.clear();
      return;
    }
    part.append(records, start, length);
    hasRecords = true;
    start = end;
  }
  if ((hasRecords || mails_.empty()) && !flush()) mails_.clear();
}

bool CUpdateMail::HandOverMails() {
  if (mails_.empty() || mailNotSent_) return true;
  for (const auto& mail : mails_) {
    std::string id;
    if (!Hand_Over(ctx_, mail) || !PassOver([&] { id = mail->EntryID(); }) || id.empty()) {
      // A part not handed over, or handed over and not to be found again to
      // see it leave: none of the update may go out unaccounted for.
      PassOver([&] { Purge_Item(ctx_, mail); });
      for (const std::string& waiting : waitingMails_) {
        PassOver([&] { Purge_Item(ctx_, ctx_.app().Session()->GetItemFromID(waiting)); });
      }
      waitingMails_.clear();
      MailNotSent();
      return false;
    }
    waitingMails_.push_back(std::move(id));
  }
  return true;
}

void CUpdateMail::ImportMailHandedOver(bool handedOver) {
  // Only recipients that were told of the file count as updated, once
  // Settle has seen the import mail leave.
  if (handedOver) PassOver([&] { waitingImportMail_ = importMail_->EntryID(); });
  if (handedOver && waitingImportMail_.empty()) PassOver([&] { Purge_Item(ctx_, importMail_); });
  stampAll_ = !waitingImportMail_.empty();
  importMailSent_ = stampAll_;
  importMail_.reset();
}

namespace {

// True when the mail still waits in the Outbox; a mail that cannot be
// looked up for another reason than being gone counts as waiting.
bool StillInOutbox(Context& ctx, const std::string& entryId) {
  try {
    const auto session = ctx.app().Session();
    const std::string outbox = session->GetDefaultFolder(host::kFolderOutbox)->EntryID();
    auto item = session->GetItemFromID(entryId);
    return item && item->Parent() && item->Parent()->EntryID() == outbox;
  } catch (const host::NotFoundError&) {
    return false;
  } catch (...) {
    return true;
  }
}

// Why a mail that is still in the Outbox was not sent, as the client kept it.
std::string SendFailure(Context& ctx, const std::string& entryId) {
  std::string reason;
  PassOver([&] {
    if (auto mail = std::dynamic_pointer_cast<host::MailItem>(ctx.app().Session()->GetItemFromID(entryId))) {
      reason = mail->LastSendError();
    }
  });
  return reason.empty() ? std::string("it is still in the Outbox after the send/receive") : reason;
}

}  // namespace

std::string CUpdateMail::Settle() {
  if (!Waiting()) return {};
  std::string reason;
  const auto notSent = [&](const std::string& entryId) {
    if (reason.empty()) reason = SendFailure(ctx_, entryId);
    // Out of the Outbox for good: the next send makes it again.
    PassOver([&] { Purge_Item(ctx_, ctx_.app().Session()->GetItemFromID(entryId)); });
  };
  bool partLeft = false;
  for (const std::string& id : waitingMails_) {
    if (StillInOutbox(ctx_, id)) {
      notSent(id);
      partLeft = true;
    }
  }
  if (partLeft) MailNotSent();
  if (!waitingImportMail_.empty() && StillInOutbox(ctx_, waitingImportMail_)) {
    notSent(waitingImportMail_);
    stampAll_ = false;
    importMailSent_ = false;
  }
  waitingMails_.clear();
  waitingImportMail_.clear();
  return reason;
}

void CUpdateMail::MailNotSent() {
  mailNotSent_ = true;
  if (!listRewritten_) return;
  Protect(ctx_, "MailNotSent", [&] {
    const std::string listKey = ListKeyPath(ctx_, folderId_);
    CRegistry& reg = ctx_.reg();
    if (listExisted_) {
      reg.ReplaceTextValues(listKey, listSnapshot_);
    } else {
      reg.Transact([&] {
        reg.ReplaceTextValues(listKey, {});
        reg.DeleteKey(listKey);
      });
    }
    listRewritten_ = false;
  });
}

void CUpdateMail::SetLastUpdates() {
  Protect(ctx_, "SetLastUpdates", [&] {
    // A second before the snapshot the mails were built from: a change made
    // in the snapshot's second or later counts as newer than the stamp.
    const std::string stamp = snapshot_.AddSeconds(-1).ToText();
    const std::string& sentAt = stamp;
    // The recipients behind are stamped only once the import mail that
    // tells them of the file was handed over (or when none was needed).
    const bool fileSent = stampAll_ && !importMail_;
    CRegistry& reg = ctx_.reg();
    reg.Transact([&] {
      bool stamped = false;
      for (const auto& client : clients_) {
        const bool gotMail = std::any_of(mailRecipients_.begin(), mailRecipients_.end(),
                                         [&](const cEntry& r) { return r.entryID == client.entryID; });
        const bool isBehind = std::find(behind_.begin(), behind_.end(), client.entryID) != behind_.end();
        if ((gotMail && !mailNotSent_) || (isBehind && fileSent)) {
          // "LastUpdate" moves on with every send, also one that had
          // nothing to send; "LastSent" only when a mail really went to
          // the recipient. A change that comes back is judged against it:
          // what they changed after it reached them is a newer change.
          const bool mailWent = (gotMail && !mailNotSent_ && mailComposed_) || (isBehind && importMailSent_);
          StampMember(ctx_, folderId_, client.entryID, stamp,
                      mailWent ? std::optional<std::string>(sentAt) : std::nullopt);
          stamped = true;
        }
      }
      // Members stamped for the contacts read in the snapshot's second have
      // them as they were read.
      if (stamped && !knownThisSecond_.empty() &&
          !reg.SetTextValues(KnownKeyPath(ctx_, folderId_), knownThisSecond_)) {
        throw AddinError(kErrComponentFailure, "The known contacts of the folder could not be written");
      }
    });
  });
  if (PB) PassOver([&] { Progress(ctx_).Hide(); });
}

}  // namespace plexisync
