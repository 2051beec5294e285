// The export of a shared folder to a personal-folders file for the
// recipients that are too far behind, and the import mail that follows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/transport/post_office.hpp"
#include "platform/text.hpp"
#include "plexisync/forms/pictures.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/update_mail_fixture.hpp"

namespace plexisync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The message shown after an export attempt fails, before the save dialog is shown again; the
// retry cases and the case of a file that is open already expect exactly this text.
const char* const kRetryText = "Unable to export using file name you selected.\r\nTry to export using another name.";

// Builds the whole success message with the file path between two blank lines. For "x.pst" the
// text is "...to a file\r\n\r\nx.pst\r\n\r\nIn order to use...". The tests compare it exactly, so
// the path must match the one the export reports.
std::string SuccessText(const std::string& file) {
  return "Contacts were successfully exported to a file\r\n\r\n" + file +
         "\r\n\r\nIn order to use this file you must restart Outlook.";
}

// What an exported file holds, read back after the export.
struct Copy {
  // user3 is compared with the contact's CorrID and user4 with the mark "Plexisync"; body is the
  // copied note.
  std::string fullName, user3, user4, body;
};
// Filled by Read. temp stays empty when the file has no top-level "Temp" folder.
struct FileContents {
  std::vector<std::string> topFolders;
  std::vector<std::string> deletedItems;  // subfolders of "Deleted Items"
  std::vector<Copy> temp;
};

// Each test starts from UpdateMailTest's owner setup. Read attaches an exported file as a store
// and detaches it again, so StoresOpen can be checked after it.
class ExportFileTest : public testing::UpdateMailTest {
 protected:
  // The number of contacts PrepareBehind creates, and so the number of copies each complete export
  // must hold in "Temp".
  static constexpr int kContacts = 200;

  // A folder of 200 contacts, all sent before, with the threshold at 200:
  // "Behind" was last updated in 2000 and gets the file, "Fresh" is up to
  // date and gets nothing (no contact changed since).
  void PrepareBehind() {
    auto& m = Owner();
    Setting("Kiek", "0");
    for (int i = 0; i < kContacts; ++i) {
      // Only every 50th contact gets a note (contacts 0, 50, 100 and 150), so the body checks see
      // both filled and empty bodies.
      contacts_.push_back(AddContact("C" + std::to_string(i), i % 50 == 0 ? "note " + std::to_string(i) : ""));
    }
    // Writes one value per contact, keyed by EntryID, under ListKey(). This is done before either
    // recipient is added.
    for (const auto& c : contacts_) m.Reg().SetValue(ListKey(), c->EntryID(), std::string("1"), 1);
    behind_ = AddRecipient(std::string("Behind"), "behind@example.org", Date(2000, 1, 1).ToText());
    fresh_ = AddRecipient(std::string("Fresh"), "fresh@example.org", Clock().Now().ToText());
    // Moves the clock 60 seconds past Fresh's date, so a later stamp cannot equal the date Fresh
    // was added with. The tests expect stamped recipients at Clock().Now().AddSeconds(-1).
    Clock().Advance(60);
  }

  // Joins the name onto the Scratch() directory, so every test file lands in the same place.
  std::string FilePath(const std::string& name) { return (Scratch() / name).string(); }
  // The exact transcript line of the save dialog. Its title names the folder Friends, and its
  // initial folder is InstDir(). CancelledOrNotAPstFile counts this line to prove that each case
  // showed the dialog.
  std::string DialogEntry() {
    return "Save file dialog \"Plexisync - Exporting folder Friends, enter a file name\", folder \"" + M().InstDir() +
           "\", filter \"Personal Folders Files  (*.pst)|*.pst\", default extension \".pst\"";
  }
  // Counts what TakeAll returns for the address. The tests call it once per address after a send.
  std::size_t DeliveredTo(const std::string& address) {
    return host::PostOfficeTransport(PostOffice()).TakeAll(address).size();
  }
  // The number of top-level folders in the session. A count of 1 means only the person's own store
  // is attached, so an exported file was closed again.
  int StoresOpen() { return M().app->Session()->Folders()->Count(); }
  // Equals kContacts when no copy made during the export is left in the shared folder.
  int ContactsInFolder() { return Folder()->Items()->Count(); }

  FileContents Read(const std::string& file) {
    FileContents out;
    auto session = M().app->Session();
    host::PersonScope person(*M().app);
    session->AddStore(file);
    // The store just added is taken to be the last top-level folder. Read relies on this ordering.
    auto root = session->Folders()->GetLast();
    auto tops = root->Folders();
    for (int i = 1; i <= tops->Count(); ++i) out.topFolders.push_back(tops->Item(i)->Name());
    // Read assumes that every file has a "Deleted Items" folder at its root.
    auto deleted = tops->Item("Deleted Items")->Folders();
    for (int i = 1; i <= deleted->Count(); ++i) out.deletedItems.push_back(deleted->Item(i)->Name());
    // "Temp" is read only when it exists, and its items are taken as contacts.
    if (std::find(out.topFolders.begin(), out.topFolders.end(), "Temp") != out.topFolders.end()) {
      auto items = tops->Item("Temp")->Items();
      for (int i = 1; i <= items->Count(); ++i) {
        auto c = std::dynamic_pointer_cast<host::ContactItem>(items->Item(i));
        out.temp.push_back(Copy{c->FullName(), c->User3(), c->User4(), c->Body()});
      }
    }
    // Detaches the file again, so StoresOpen returns to the count it had before Read.
    session->RemoveStore(root);
    return out;
  }

  // The CorrID each contact carries in update mails.
  std::string CorrIdOf(const std::shared_ptr<host::ContactItem>& c) { return Get_CorrID(*M().ctx, FolderId(), c->EntryID()); }

  // Kept in creation order, so index i is named "C" + i. The tests index both this and
  // FileContents::temp by the same i, which relies on the export keeping that order.
  std::vector<std::shared_ptr<host::ContactItem>> contacts_;
  // The identifiers returned by AddRecipient, passed to LastUpdate and RecipientKey.
  std::string behind_, fresh_;
};

// Carol is added without a date and no contact is marked as sent before. ExportToFile must then
// show nothing, and StampAll must still succeed.
TEST_F(ExportFileTest, NothingWithoutRecipientsBehind) {
  auto& m = Owner();
  AddContact("Ann");
  AddRecipient(std::string("Carol"), "carol@example.org");
  // The transcript size is taken before the mail is built, so any dialog or message added after it
  // would show.
  const auto transcriptBefore = m.user.Transcript().size();
  CUpdateMail u(*m.ctx);
  ASSERT_TRUE(u.CreateUpdateMail(Folder()));
  ExportToFile(*m.ctx, u);
  EXPECT_TRUE(u.StampAll());
  EXPECT_EQ(m.user.Transcript().size(), transcriptBefore) << "no dialog, no message";
  // Pictures is loaded at start-up for the toolbar icons; its file dialog
  // was never prepared.
  EXPECT_EQ(m.ctx->Form<Pictures>().DialogOpen.DialogTitle(), "");
}

// Cancelling, or a name that does not end in "pst" exactly (case counts):
// nothing is written or sent, and the recipients behind keep their dates.
TEST_F(ExportFileTest, CancelledOrNotAPstFile) {
  PrepareBehind();
  auto& m = M();
  const struct {
    const char* name;
    std::optional<std::string> choice;
  } cases[] = {{"cancel", std::nullopt}, {"txt", "list.txt"}, {"capitals", "LIST.PST"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt choice cancels the dialog. Otherwise the dialog answers with the full scratch path
    // of the chosen name.
    m.user.ExpectFileDialog(c.choice ? std::optional<std::string>(FilePath(*c.choice)) : std::nullopt);
    // "Export cancelled" is expected for the two wrong names as well as for the cancel.
    m.user.ExpectMessage("Export cancelled");
    const auto r = Send();
    EXPECT_FALSE(r.mail);
    // importMail is still true here, although nothing reaches Behind.
    EXPECT_TRUE(r.importMail);
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_EQ(DeliveredTo("behind@example.org"), 0u);
    EXPECT_EQ(LastUpdate(behind_), Date(2000, 1, 1).ToText());
    // Fresh is stamped even though the export was cancelled. Only Behind keeps its 2000 date.
    EXPECT_EQ(LastUpdate(fresh_), Clock().Now().AddSeconds(-1).ToText());
    if (c.choice) {
      // The wrongly named file must not have been created.
      EXPECT_FALSE(std::filesystem::exists(FilePath(*c.choice)));
    }
    EXPECT_EQ(StoresOpen(), 1);
  }
  const auto shown = m.MessagesShown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Message \"Plexisync\" [OK]:\n  Export cancelled");
  const auto& t = m.user.Transcript();
  // Three cases, so the dialog line appears exactly three times.
  EXPECT_EQ(std::count(t.begin(), t.end(), DialogEntry()), 3);
  EXPECT_EQ(m.ErrorLog(), "");
}

TEST_F(ExportFileTest, TheFileHoldsMarkedCopiesAndTheImportMailFollows) {
  PrepareBehind();
  auto& m = M();
  // A contact that arrived here carries the CorrID it arrived with.
  const std::string arrivedCorr = "00000000ABABABABABABABABABABABABABABABAB00000007";
  Set_CorrID(*m.ctx, FolderId(), contacts_[3]->EntryID(), arrivedCorr);
  // A name typed without extension gets ".pst", inside the initial folder.
  const std::string file = m.InstDir() + "friends.pst";
  // The dialog answers only "friends". The expected path is InstDir() with "friends.pst" appended
  // directly.
  m.user.ExpectFileDialog(std::string("friends"));
  m.user.ExpectMessage(SuccessText(file));
  const auto r = Send(true);
  EXPECT_EQ(m.user.Problems(), "");
  // MessagesShown renders each CRLF as a newline plus two spaces, so ReplaceAll brings SuccessText
  // into that form.
  EXPECT_EQ(m.MessagesShown().back(), "Message \"Plexisync\" (information) [OK]:\n  " +
                                          platform::ReplaceAll(SuccessText(file), "\r\n", "\n  "));
  ASSERT_TRUE(r.importMail);
  EXPECT_EQ(DeliveredTo("behind@example.org"), 1u);
  EXPECT_EQ(DeliveredTo("fresh@example.org"), 0u);
  // Behind is stamped once the import mail goes out.
  EXPECT_EQ(LastUpdate(behind_), Clock().Now().AddSeconds(-1).ToText());
  EXPECT_EQ(StoresOpen(), 1) << "the file is closed again";
  EXPECT_EQ(ContactsInFolder(), kContacts) << "no copy stays behind in the folder";
  EXPECT_FALSE(Progress(*m.ctx).IsVisible());

  const auto contents = Read(file);
  EXPECT_THAT(contents.topFolders, UnorderedElementsAre("Deleted Items", "Temp"));
  ASSERT_EQ(contents.temp.size(), static_cast<std::size_t>(kContacts));
  for (std::size_t i = 0; i < contacts_.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& copy = contents.temp[i];
    EXPECT_EQ(copy.fullName, "C" + std::to_string(i));
    EXPECT_EQ(copy.user4, "Plexisync");
    // Each copy carries the CorrID that CorrIdOf reports for the original at the same index.
    EXPECT_EQ(copy.user3, CorrIdOf(contacts_[i]));
    EXPECT_EQ(copy.body, contacts_[i]->Body());
  }
  EXPECT_EQ(contents.temp[3].user3, arrivedCorr);
  EXPECT_EQ(contents.temp[0].body, "note 0");
  // The mark is set on the copies only. The original contact keeps an empty user3.
  EXPECT_EQ(contacts_[3]->User3(), "") << "the originals are not marked";
  EXPECT_EQ(m.ErrorLog(), "");
}

// The CorrID in the file is the one the records carry.
TEST_F(ExportFileTest, CopiesCarryTheCorrIdOfTheRecords) {
  PrepareBehind();
  auto& m = M();
  const std::string arrivedCorr = "00000000CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD00000009";
  Set_CorrID(*m.ctx, FolderId(), contacts_[7]->EntryID(), arrivedCorr);
  // Contacts 7 and 8 are changed so that they appear in the update mail body r.body.
  Touch(contacts_[7], "changed");
  Touch(contacts_[8], "changed");
  // Fresh's date is moved 10 seconds back so that an update mail is sent and r.sent can be
  // asserted.
  m.Reg().SetValue(RecipientKey(fresh_), "LastUpdate", Clock().Now().AddSeconds(-10).ToText(), 1);
  const std::string file = FilePath("f.pst");
  m.user.ExpectFileDialog(file);
  m.user.ExpectMessage("Contacts were successfully exported");
  const auto r = Send();
  ASSERT_TRUE(r.sent);
  const auto contents = Read(file);
  for (int i : {7, 8}) {
    // The update mail's contact header and the file copy must carry the same CorrID.
    EXPECT_THAT(r.body, HasSubstr(":StartOfContact:" + contents.temp[static_cast<std::size_t>(i)].user3 + "\r\n"));
  }
  EXPECT_EQ(contents.temp[7].user3, arrivedCorr);
  EXPECT_EQ(m.user.Problems(), "");
}

TEST_F(ExportFileTest, BodiesLeftOutOfTheCopiesOnly) {
  PrepareBehind();
  auto& m = M();
  // With this setting the copies are written without bodies, while the originals keep theirs.
  Setting("Dont_Send_Comments", "1");
  const std::string file = FilePath("f.pst");
  m.user.ExpectFileDialog(file);
  m.user.ExpectMessage("Contacts were successfully exported");
  Send();
  const auto contents = Read(file);
  ASSERT_EQ(contents.temp.size(), static_cast<std::size_t>(kContacts));
  for (const auto& copy : contents.temp) EXPECT_EQ(copy.body, "");
  EXPECT_EQ(contacts_[0]->Body(), "note 0");
  EXPECT_EQ(contacts_[50]->Body(), "note 50");
}

// A second export into the same file replaces the first; a file that does
// not look like an earlier export (not exactly 2 folders) is not cleaned.
TEST_F(ExportFileTest, ExportingIntoAFileAgain) {
  PrepareBehind();
  auto& m = M();
  const std::string file = FilePath("again.pst");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Behind is reset to 2000 before each round so that it is behind again and gets a new export.
    m.Reg().SetValue(RecipientKey(behind_), "LastUpdate", Date(2000, 1, 1).ToText(), 1);
    m.user.ExpectFileDialog(file);
    m.user.ExpectMessage("Contacts were successfully exported");
    Send();
    const auto contents = Read(file);
    EXPECT_THAT(contents.topFolders, UnorderedElementsAre("Deleted Items", "Temp"));
    // After the second round "Deleted Items" is empty, so the first round's "Temp" was not just
    // moved there.
    EXPECT_THAT(contents.deletedItems, ElementsAre()) << "the old Temp is gone for good";
    EXPECT_EQ(contents.temp.size(), static_cast<std::size_t>(kContacts));
  }

  // A file with other folders of its own.
  const std::string other = FilePath("other.pst");
  {
    host::PersonScope person(*m.app);
    auto session = m.app->Session();
    session->AddStore(other);
    auto root = session->Folders()->GetLast();
    root->Folders()->Add("Projects", host::kFolderTypeContacts);
    root->Folders()->Add("Archive", host::kFolderTypeMail);
    root->Folders()->Item("Deleted Items")->Folders()->Add("Keep", host::kFolderTypeMail);
    session->RemoveStore(root);
  }
  m.Reg().SetValue(RecipientKey(behind_), "LastUpdate", Date(2000, 1, 1).ToText(), 1);
  m.user.ExpectFileDialog(other);
  m.user.ExpectMessage("Contacts were successfully exported");
  Send();
  const auto contents = Read(other);
  // The export adds "Temp" next to the file's own folders.
  EXPECT_THAT(contents.topFolders, UnorderedElementsAre("Deleted Items", "Projects", "Archive", "Temp"));
  EXPECT_THAT(contents.deletedItems, ElementsAre("Keep"));
  EXPECT_EQ(contents.temp.size(), static_cast<std::size_t>(kContacts));
  EXPECT_EQ(m.user.Problems(), "");
}

// A failure while the copies are made: the person is told and asked again;
// no copy stays in the folder, the failed file is closed.
TEST_F(ExportFileTest, RetryAfterAFailedExport) {
  const struct {
    const char* name;
    const char* operation;
    // FailNth makes the nth call of the named operation fail. For example, 5 fails the fifth move
    // of a copy.
    std::uint64_t nth;
  } cases[] = {
      {"Temp cannot be added", "Folders.Add", 1},
      {"a copy cannot be moved", "ContactItem.Move", 5},
      {"a copy cannot be marked", "ContactItem.SetProperty", 9},
  };
  PrepareBehind();
  auto& m = M();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.Reg().SetValue(RecipientKey(behind_), "LastUpdate", Date(2000, 1, 1).ToText(), 1);
    // Each case gets its own file names, so files written by earlier cases are never chosen again.
    const std::string first = FilePath(std::string(c.operation) + "-1.pst");
    const std::string second = FilePath(std::string(c.operation) + "-2.pst");
    m.app->Faults().FailNth(c.operation, c.nth);
    m.user.ExpectFileDialog(first);
    // The expectations are in order: the failure message, a second dialog, then success naming the
    // second file.
    m.user.ExpectMessage(kRetryText);
    m.user.ExpectFileDialog(second);
    m.user.ExpectMessage(SuccessText(second));
    Send();
    // The fault is cleared so it cannot affect the next case.
    m.app->Faults().Clear();
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_EQ(StoresOpen(), 1);
    // No copy from the failed attempt stays in the shared folder.
    EXPECT_EQ(ContactsInFolder(), kContacts);
    EXPECT_EQ(Read(second).temp.size(), static_cast<std::size_t>(kContacts));
    EXPECT_EQ(LastUpdate(behind_), Clock().Now().AddSeconds(-1).ToText());
    EXPECT_EQ(DeliveredTo("behind@example.org"), 1u);
  }
  const auto names = m.LoggedErrorNames();
  // Each case logs one error, three in all, each under "ExportToFile".
  EXPECT_EQ(names, (std::vector<std::string>(3, "ExportToFile")));
}

// A file that cannot be opened as a store ends the export (logged); a file
// the client has open already is not written into; a failed send of the
// import mail leaves the recipients behind as they were.
TEST_F(ExportFileTest, FailuresThatEndTheExportKeepTheRecipientsBehindUnstamped) {
  PrepareBehind();
  auto& m = M();
  {
    SCOPED_TRACE("the store cannot be opened");
    // The first AddStore fails. The report question that follows is answered No.
    m.app->Faults().FailNth("NameSpace.AddStore", 1);
    m.user.ExpectFileDialog(FilePath("a.pst"));
    m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
    const auto r = Send();
    // importMail is true even though the export ended.
    EXPECT_TRUE(r.importMail);
    EXPECT_THAT(m.LoggedErrorNames(), ElementsAre("ExportToFile"));
  }
  {
    SCOPED_TRACE("the file is open already");
    const std::string open = FilePath("open.pst");
    auto session = m.app->Session();
    // open.pst is attached before the export, so the export finds the file already open.
    session->AddStore(open);
    m.user.ExpectFileDialog(open);
    m.user.ExpectMessage(kRetryText);
    // The second dialog is cancelled, so the case ends with "Export cancelled".
    m.user.ExpectFileDialogCancel();
    m.user.ExpectMessage("Export cancelled");
    Send();
    EXPECT_EQ(StoresOpen(), 2) << "the person's store stays open";
    auto root = session->Folders()->GetLast();
    // The store holds only the single folder it had when it was attached.
    EXPECT_EQ(root->Folders()->Count(), 1) << "nothing was written into it";
    // The store is detached so that the next case starts with one store again.
    session->RemoveStore(root);
  }
  {
    SCOPED_TRACE("the import mail cannot be sent");
    // The first send of the import mail fails, after the file was written successfully.
    m.app->Faults().FailNth("SafeMailItem.Send", 1);
    m.user.ExpectFileDialog(FilePath("b.pst"));
    m.user.ExpectMessage("Contacts were successfully exported");
    m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
    Send();
    EXPECT_EQ(DeliveredTo("behind@example.org"), 0u);
  }
  // After all three cases Behind still has its 2000 date, while Fresh was stamped.
  EXPECT_EQ(LastUpdate(behind_), Date(2000, 1, 1).ToText());
  EXPECT_EQ(LastUpdate(fresh_), Clock().Now().AddSeconds(-1).ToText());
  EXPECT_EQ(m.user.Problems(), "");
}

TEST_F(ExportFileTest, AContactWithoutAProperCorrIdStaysOutOfTheFile) {
  PrepareBehind();
  auto& m = M();
  // Contact 4 gets a value that is not a proper CorrID, so it must be left out of the file.
  Set_CorrID(*m.ctx, FolderId(), contacts_[4]->EntryID(), "not-a-corr-id");
  const std::string file = FilePath("f.pst");
  m.user.ExpectFileDialog(file);
  m.user.ExpectMessage("Contacts were successfully exported");
  Send();
  const auto contents = Read(file);
  // One copy fewer than the number of contacts, for contact 4 only.
  EXPECT_EQ(contents.temp.size(), static_cast<std::size_t>(kContacts - 1));
  // Every copy in the file carries a CorrID of exactly kCorrIdLength characters.
  for (const auto& copy : contents.temp) EXPECT_EQ(copy.user3.size(), kCorrIdLength);
  // The skipped contact is logged once, without the report question.
  EXPECT_THAT(m.LoggedErrorNames(), ElementsAre("ExportToFile"));
  EXPECT_EQ(m.user.Problems(), "") << "logged without the report question";
}

}  // namespace
}  // namespace plexisync
