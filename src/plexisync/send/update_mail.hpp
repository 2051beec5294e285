#pragma once
// The update mail: one shared folder carried from its owner to the folder's
// recipients, and CUpdateMail, which chooses the contacts, composes the mail
// and afterwards stamps the recipients.
//
// Both kinds of update mail have the subject kUpdateMailSubject, the
// recipients in the blind-copy field only and one attachment kBodyFile
// (written to the installation folder just before it is attached and removed
// right after) whose text wire/update_text.hpp describes: the update mail
// proper carries the contact records, the import mail the import marker.
//
// Recipients not updated since the reference date are "behind": they get
// the import mail and the folder as a personal-folders file (ExportToFile,
// transfer/export_file.hpp) instead of the records.
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/datetime.hpp"
#include "plexisync/storage/corr_id_source.hpp"
#include "plexisync/wire/update_text.hpp"

namespace host {
class Folder;
class MailItem;
}  // namespace host

namespace plexisync {

class Context;

// One active recipient of a shared folder.
struct cEntry {
  std::string Name;
  std::string Email;
  // The entry id of the recipient's contact item, which names its key.
  std::string entryID;
  platform::DateTime LastUpdate;
};

// An update of this run that could not be sent, or went without contacts
// too large for any mail: its folder and what happened ("the update was not
// sent: ..."). The program and the window show these until a later update
// of the folder goes out whole.
struct UnsentUpdate {
  std::string folderId;
  std::string folderName;
  std::string reason;
};
const std::vector<UnsentUpdate>& UnsentUpdates(Context& ctx);
// Notes an update that was not sent, in place of the folder's earlier note.
void NoteUnsentUpdate(Context& ctx, UnsentUpdate unsent);
// The folder's update went out: its note goes.
void ForgetUnsentUpdate(Context& ctx, const std::string& folderId);

// A contact whose record is larger than any update mail may be.
struct OversizedContact {
  std::string id;
  std::string name;
  std::size_t recordBytes = 0;
};

class CUpdateMail {
 public:
  explicit CUpdateMail(Context& ctx);
  // Mails handed over and never settled (a failure came between) are taken
  // back out of the Outbox and the update is put back (MailNotSent): a mail
  // nobody accounts for must not go out later, behind newer ones.
  ~CUpdateMail();
  CUpdateMail(const CUpdateMail&) = delete;
  CUpdateMail& operator=(const CUpdateMail&) = delete;

  // Show progress on the Progress form; set before CreateUpdateMail.
  bool PB = false;

  // Prepares and composes the update mail proper for the folder and returns
  // its first part (Mails() has them all: an update larger than the
  // outgoing limit goes as several complete update mails), or null when
  // there is none to send (no active recipient, nothing changed or deleted,
  // or nobody to get it). Also prepares the import mail when some
  // recipients are behind. Rewrites the folder's "List". Failures of the
  // composition itself reach the caller (Update_Folder logs them).
  std::shared_ptr<host::MailItem> CreateUpdateMail(const std::shared_ptr<host::Folder>& tF);

  // Hands the update mail proper that CreateUpdateMail made to the client
  // for sending (Hand_Over): it waits in the Outbox for the client's next
  // send/receive, and nothing of it counts as sent before Settle has seen
  // it leave. When it cannot be handed over the update is not sent
  // (MailNotSent). False then; true also when there was no mail to send.
  bool HandOverMails();

  // What the export of the folder for the recipients behind
  // (ExportToFile, transfer/export_file.hpp) tells the object: the export
  // was cancelled or ended without the import mail (the recipients behind
  // are then not stamped), the import mail was handed over (or not), a
  // contact was left out of the file.
  void ExportEnded() { stampAll_ = false; }
  void ImportMailHandedOver(bool handedOver);
  void ContactLeftOut() { ++skipped_; }

  // True while a mail this object handed over waits to be settled.
  bool Waiting() const { return !waitingMails_.empty() || !waitingImportMail_.empty(); }

  // After the client's send/receive: a mail that was handed over and is
  // still in the Outbox was not sent (the server refused it, it could not be
  // reached, or no send/receive ran). Such a mail is taken out of the
  // Outbox: for the update mail proper the update is put back
  // (MailNotSent), for the import mail the recipients behind are not
  // stamped, so that the next send carries the same again and nothing is
  // lost. Returns why, for the person, or "" when everything went.
  std::string Settle();

  // Tells the object that the update mail proper it returned could not be
  // sent: its recipients are then not stamped, and the folder's "List" is
  // put back as it was before the composition, so that the next send
  // carries the same changes and deletions again.
  void MailNotSent();

  // Stamps the recipients with the moment a second before the snapshot the
  // mails were built from (so that a change made at any later moment goes
  // with the next send): those that were sent the update mail proper
  // (unless it was not sent), and the ones behind when StampAll is set.
  // Hides the Progress form when PB. Logs under "SetLastUpdates".
  void SetLastUpdates();

  // What the composition decided (for the commands that report on it).
  const std::shared_ptr<host::Folder>& Folder() const { return tF_; }
  const std::string& FolderId() const { return folderId_; }
  const std::vector<cEntry>& Clients() const { return clients_; }
  const std::vector<cEntry>& MailRecipients() const { return mailRecipients_; }
  // Addresses of the recipients that are behind, each followed by ";".
  const std::string& ImportToList() const { return importTo_; }
  const std::shared_ptr<host::MailItem>& ImportMail() const { return importMail_; }
  // Every part of the update mail proper, in order (one for most updates).
  const std::vector<std::shared_ptr<host::MailItem>>& Mails() const { return mails_; }
  // The largest text a part may carry, and the contacts left out because
  // their record alone is larger (they stay out of the list and are taken
  // up again by every send until they fit).
  std::size_t PartBudget() const { return partBudget_; }
  const std::vector<OversizedContact>& OversizedContacts() const { return oversized_; }
  bool SentSomething() const { return sentSomething_; }
  bool StampAll() const { return stampAll_; }
  bool RefDateActive() const { return refDateActive_; }
  const platform::DateTime& ReferenceDate() const { return refDate_; }
  // Contacts left out because their CorrID could not be had (logged).
  std::size_t SkippedContacts() const { return skipped_; }

 private:
  friend struct UpdateMailAccess;  // tests reach the private steps through it

  bool Initialize_Update();
  void SortClients();
  std::string Collect_Deleted();
  // The records of the contacts to send, one after the other; `ends` gets
  // the end of each. A record longer than `recordBudget` stays out (see
  // OversizedContacts).
  std::string Collect_Contacts(std::size_t recordBudget, std::vector<std::size_t>& ends);
  // The update mail proper as one mail, or as several within the part
  // budget, split between records; every part has the head (the first
  // one's with the deleted lines). None when a body cannot be written.
  void ComposeParts(const std::string& bcc, const std::string& head, const std::string& headRest, std::string records,
                    const std::vector<std::size_t>& ends);
  platform::DateTime Get_rDate();
  static platform::DateTime MaxDate(const platform::DateTime& a, const platform::DateTime& b);
  // A mail with the update subject, the blind-copy recipients and the text
  // as its one attachment; null when the body file could not be written
  // (logged), in which case nothing was attached.
  std::shared_ptr<host::MailItem> ComposeMail(const std::string& bcc, const std::string& text);

  Context& ctx_;
  std::shared_ptr<host::Folder> tF_;
  std::string folderId_;
  std::vector<cEntry> clients_;
  std::vector<cEntry> mailRecipients_;
  std::string importTo_;
  std::string recipientsBlock_;
  std::vector<std::string> listNames_;
  std::vector<std::string> subkeys_;
  bool dontSendComments_ = false;
  bool sendUpdated_ = true;
  bool sentSomething_ = false;
  bool stampAll_ = false;
  bool mailNotSent_ = false;
  // An update mail was made for the recipients of mailRecipients_, and the
  // import mail telling those behind of the file was handed over: only
  // then did they get something (see "LastSent").
  bool mailComposed_ = false;
  bool importMailSent_ = false;
  bool refDateActive_ = false;
  platform::DateTime refDate_;
  // When CreateUpdateMail began: the contacts and members it read are those
  // of this moment.
  platform::DateTime snapshot_;
  // The contacts read in the snapshot's second, noted as known (KnownText)
  // when the members are stamped.
  std::vector<std::pair<std::string, std::string>> knownThisSecond_;
  std::size_t skipped_ = 0;
  std::shared_ptr<host::MailItem> importMail_;
  // The update mail proper (its parts), and the entry ids of the mails
  // handed over and not settled yet.
  std::vector<std::shared_ptr<host::MailItem>> mails_;
  std::size_t partBudget_ = 0;
  std::vector<OversizedContact> oversized_;
  std::vector<std::string> waitingMails_;
  std::string waitingImportMail_;
  // The folder's "List" as read at preparation (names and texts, in order)
  // and whether the key was there, so that MailNotSent can put it back.
  std::vector<std::pair<std::string, std::string>> listSnapshot_;
  bool listExisted_ = false;
  bool listRewritten_ = false;
  // The entry ids of the clients that are behind (the import-to list).
  std::vector<std::string> behind_;
  // The contacts listed in "List" at preparation (its value reads as a true
  // flag), and the folder's contacts at the composition.
  RegNameSet listed_;
  RegNameSet current_;
};

}  // namespace plexisync
