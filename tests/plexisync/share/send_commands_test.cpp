/*
 * Tests the share and send commands against a simulated add-in machine from the ShareTest fixture.
 * Each test builds contacts folders whose recipients are kept in the registry. It scripts the
 * user's answers to messages and forms before the command that shows them, then runs a share,
 * update, update-all, send/receive, disable check or toolbar refresh. Afterwards it checks the
 * update mails that reached each address, the registry values (Updateable, the List key and the
 * LastUpdate stamps), the notes of unsent updates, the progress window and the error log. Several
 * tests advance the fake clock between sends so that stamps and changes fall in distinct seconds.
 */
#include "plexisync/share/send_commands.hpp"

#include <gtest/gtest.h>

#include "plexisync/explorer/explorers.hpp"
#include "plexisync/explorer/update_buttons.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/send/update_mail.hpp"
#include "plexisync/share/confirm_update.hpp"
#include "plexisync/share_fixture.hpp"
#include "plexisync/storage/adv_settings.hpp"

namespace plexisync {
namespace {

using testing::AddinMachine;

// Fixture helpers that build a shared folder and read back what a send left in the registry and
// the Outbox.
class SendCommandsTest : public testing::ShareTest {
 protected:
  // A contacts folder with two contacts, and one recipient of it (a contact
  // of the default contacts folder) with that address.
  struct Shared {
    std::shared_ptr<host::Folder> folder;
    std::string id;
    std::shared_ptr<host::ContactItem> recipient;
  };
  static Shared SharedFolder(AddinMachine& m, const std::string& name, const std::string& recipientAddress) {
    Shared s;
    s.folder = NewFolder(Contacts(m), name);
    NewContact(m, s.folder, name + " one", "one@example.net");
    NewContact(m, s.folder, name + " two", "two@example.net");
    // The entry id is what the registry keys use, so the same id reaches StoreRecipient, the
    // Updateable value and RecipientKey.
    s.id = s.folder->EntryID();
    // The recipient lives in the default contacts folder, not in the shared one.
    s.recipient = NewContact(m, Contacts(m), "Reader of " + name, recipientAddress);
    StoreRecipient(m, s.id, s.recipient, recipientAddress);
    // Marks the folder updateable with "1". Tests overwrite this with "2" or "0" to see which
    // values a send skips or resets.
    m.Reg().SetValue(Updateable(), s.id, std::string("1"), 1);
    return s;
  }
  // Reads the recipient's stamp, or "<absent>" if none is stored. In these tests a recipient that
  // has not yet been sent to reads "1/1/1990".
  static std::string LastUpdate(AddinMachine& m, const Shared& s) {
    return m.Reg().GetString(RecipientKey(s.id, s.recipient->EntryID()), "LastUpdate", "<absent>");
  }
  static int OutboxCount(AddinMachine& m) {
    // The Outbox is read inside a PersonScope, as every other host access in this file is.
    host::PersonScope person(*m.app);
    return m.DefaultFolder(host::kFolderOutbox)->Items()->Count();
  }
  // The exact question ConfirmUpdate shows before a full send, used to compare captions word for
  // word.
  static std::string ConfirmationText(const std::string& folderName) {
    return "You are about to send ALL your contacts in \"" + folderName +
           "\" folder. To send only updated contact items, select the checkbox below.";
  }
  // The number of contact records in an update mail's text.
  static int Records(const std::string& body) {
    int n = 0;
    // Counts the ":StartOfContact:" markers, resuming one character past each hit. A body with two
    // contacts gives 2, and an empty body gives 0.
    for (std::size_t at = body.find(":StartOfContact:"); at != std::string::npos;
         at = body.find(":StartOfContact:", at + 1)) {
      ++n;
    }
    return n;
  }
};

// Checks the confirmation form's captions and its cancel wiring.
TEST_F(SendCommandsTest, TheConfirmationsControls) {
  auto& m = Machine();
  ConfirmUpdate form(*m.ctx);
  EXPECT_EQ(form.Name(), "ConfirmUpdate");
  EXPECT_EQ(form.Caption(), "Plexisync - Confirmation");
  EXPECT_EQ(form.Check.Caption(), "Send only updated items");
  EXPECT_EQ(form.Command1.Caption(), "Yes");
  EXPECT_EQ(form.Command2.Caption(), "No");
  // Closing the form acts like No, because Command2 is the cancel button.
  EXPECT_EQ(form.CancelButton(), &form.Command2) << "closing the question sends nothing";
  // A fresh form already reads Cancelled as 1, so only an explicit Yes changes the outcome.
  EXPECT_EQ(form.Cancelled, 1);
}

// Neither an empty contacts folder nor a mail folder holding a mail may be shared. Each one gets
// the information message and no MainForm.
TEST_F(SendCommandsTest, ShareRefusesAFolderWithoutContacts) {
  struct Case {
    const char* what;
    int type;
    bool withMail;
  } cases[] = {
      {"an empty contacts folder", host::kFolderTypeContacts, false},
      {"a mail folder with a mail", host::kFolderTypeMail, true},
  };
  auto& m = Started();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is made at the store root with the case's folder type.
    auto folder = NewFolder(Contacts(m)->StoreRoot(), c.what, c.type);
    if (c.withMail) {
      host::PersonScope person(*m.app);
      auto mail = folder->Items()->Add(host::kMailItem);
      mail->SetSubject("hello");
      mail->Save();
    }
    m.user.ExpectMessage("No contact items in selected folder!");
    Share_click(*m.ctx, folder);
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_FALSE(m.ctx->HasForm<MainForm>());
  }
  const auto shown = m.MessagesShown();
  ASSERT_EQ(shown.size(), 2u);
  // rfind with position 0 is a starts-with test on the first message shown.
  EXPECT_EQ(shown[0].rfind("Message \"Plexisync\" (information)", 0), 0u) << shown[0];
  EXPECT_EQ(m.ErrorLog(), "");
}

// Share then OK sends the folder and sets Updateable to "1", whether or not a recipient is left.
TEST_F(SendCommandsTest, SaveAndSendSendsTheFolderAndMarksItUpdateable) {
  struct Case {
    const char* what;
    bool withRecipient;
    std::size_t mails;
  } cases[] = {{"a recipient", true, 1}, {"no recipient left", false, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own machine, named m0 and m1, so no registry state carries over.
    auto& m = Started({}, "m" + std::to_string(n++));
    auto s = SharedFolder(m, "Team", "reader@example.org");
    // Starting from "2" shows that the share itself is what writes "1".
    m.Reg().SetValue(Updateable(), s.id, std::string("2"), 1);
    int refreshed = 0;
    // Counts toolbar refreshes. The share must trigger exactly one.
    m.ctx->Exps->RefreshUpdateButtons = [&] { ++refreshed; };
    Share_click(*m.ctx, s.folder);
    auto& w = Wizard(m);
    if (!c.withRecipient) {
      // Selecting the only recipient and clicking Atgal leaves none, which disables OK. OK_Click
      // is then called directly to run its handler anyway.
      w.SarI.Select(0);
      w.Atgal.Click();
      EXPECT_FALSE(w.OK.Enabled());
      w.OK_Click();
    } else {
      EXPECT_TRUE(w.OK.Click());
    }
    EXPECT_EQ(UpdateableValue(m, s.id), "1") << "whatever the recipients";
    EXPECT_FALSE(w.IsVisible());
    EXPECT_EQ(w.ShareFolder, nullptr);
    EXPECT_EQ(refreshed, 1);
    const auto mails = UpdateMailsTo("reader@example.org");
    ASSERT_EQ(mails.size(), c.mails);
    if (c.mails) {
      EXPECT_EQ(Records(BodyOf(mails[0])), 2);
      // The body carries the folder path with "$/$" between parts and ends it with ":EndOfPath:".
      EXPECT_NE(BodyOf(mails[0]).find("Contacts$/$Team$/$:EndOfPath:"), std::string::npos) << BodyOf(mails[0]);
      EXPECT_NE(LastUpdate(m, s), "1/1/1990");
    }
    EXPECT_FALSE(Progress(*m.ctx).IsVisible());
    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_EQ(m.ErrorLog(), "");
  }
}

// Update_Click on a folder with Send_Updated at "0" asks before a full send. Ticking the box
// switches the setting to "1", so later sends carry only changes.
TEST_F(SendCommandsTest, AFullSendAsksFirst) {
  struct Case {
    const char* what;
    bool yes;
    bool tick;
    std::size_t mails;
    const char* sendUpdatedAfter;
    bool asksNextTime;
  } cases[] = {
      {"No sends nothing", false, false, 0, "0", true},
      {"Yes sends every contact", true, false, 1, "0", true},
      {"Yes with the box ticked sends only changes from now on", true, true, 1, "1", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& m = Started({{"Send_Updated", "0"}}, "m" + std::to_string(n++));
    auto s = SharedFolder(m, "Team", "reader@example.org");
    // A second after the contacts were made (a change made in the second a
    // send reads the folder goes once more with the next send).
    m.clock.Advance(1);
    std::string question;
    m.user.ExpectForm("ConfirmUpdate", [&](platform::Form& f) {
      auto& q = static_cast<ConfirmUpdate&>(f);
      question = q.Label2.Caption();
      EXPECT_FALSE(q.Check.Checked());
      // The box must be ticked before Yes, since Yes closes the form.
      if (c.tick) q.Check.Click();
      (c.yes ? q.Command1 : q.Command2).Click();
    });

    Update_Click(*m.ctx, s.folder);

    EXPECT_EQ(m.user.Problems(), "");
    EXPECT_EQ(question, ConfirmationText("Team"));
    EXPECT_EQ(UpdateMailsTo("reader@example.org").size(), c.mails);
    // The stamp stays at the never-sent value exactly when no mail went out.
    EXPECT_EQ(LastUpdate(m, s) == "1/1/1990", c.mails == 0);
    EXPECT_EQ(m.Setting("Send_Updated"), c.sendUpdatedAfter);
    // The tick also shows up in the advanced settings form's checkbox.
    EXPECT_EQ(m.ctx->Form<AdvSettings>().SendUpdated.Checked(), c.tick);
    EXPECT_FALSE(Progress(*m.ctx).IsVisible());

    // The next send of the unchanged folder: asked again unless the box was
    // ticked; with only changes sent, there is nothing to send.
    m.clock.Advance(60);
    if (c.asksNextTime) {
      // Later questions are answered Yes. When the box was ticked no question is queued, so an
      // unexpected form would show up in Problems.
      m.user.ExpectForm("ConfirmUpdate", [](platform::Form& f) { static_cast<ConfirmUpdate&>(f).Command1.Click(); });
    }
    Update_Click(*m.ctx, s.folder);
    EXPECT_EQ(m.user.Problems(), "");
    const auto again = UpdateMailsTo("reader@example.org");
    // Without the tick the unchanged folder goes out in full again with both contacts. With it,
    // nothing has changed since the stamp, so no mail goes.
    ASSERT_EQ(again.size(), c.asksNextTime ? 1u : 0u);
    if (!again.empty()) {
      EXPECT_EQ(Records(BodyOf(again[0])), 2) << "every contact";
    }
    EXPECT_EQ(m.ErrorLog(), "");
  }
}

// A mail the server refuses is not sent: nothing of the update counts as
// sent, the mail does not wait in the Outbox to go out later behind newer
// ones, the person is told once, and the next Update sends the same again.
TEST_F(SendCommandsTest, ARefusedUpdateIsTakenBackAndSentAgainByTheNextUpdate) {
  auto& m = Started();
  auto s = SharedFolder(m, "Team", "reader@example.org");
  // Snapshot of the folder's List key and the stamp, compared after the refusal to show that
  // nothing was recorded.
  const std::string listKey = testing::ProfileKeyPath() + s.id + "\\List";
  const auto listBefore = m.Reg().GetAllValueTexts(listKey);
  const std::string stampBefore = LastUpdate(m, s);

  // The simulated mail gate refuses every mail with this reason until it is reset.
  m.Gate().refusal = "message too large: 9000000 bytes, the server takes 2000000";
  m.user.ExpectMessage("The update of the folder 'Team' could not be sent: message too large");
  Update_Click(*m.ctx, s.folder);
  EXPECT_EQ(m.user.Problems(), "");
  EXPECT_TRUE(UpdateMailsTo("reader@example.org").empty());
  EXPECT_EQ(OutboxCount(m), 0) << "nothing waits to go out later";
  EXPECT_EQ(m.Reg().GetAllValueTexts(listKey), listBefore) << "the folder's list is as before";
  EXPECT_EQ(LastUpdate(m, s), stampBefore) << "nobody is stamped";
  // The refusal leaves one unsent-update note naming the folder and carrying the reason.
  ASSERT_EQ(UnsentUpdates(*m.ctx).size(), 1u);
  EXPECT_EQ(UnsentUpdates(*m.ctx)[0].folderName, "Team");
  EXPECT_NE(UnsentUpdates(*m.ctx)[0].reason.find("too large"), std::string::npos);
  // The refusal is logged once under Update_Folder.
  EXPECT_EQ(m.LoggedErrorNames(), (std::vector<std::string>{"Update_Folder"}));

  // The server takes it now: the same changes go, and the note goes.
  m.Gate().refusal.reset();
  // A minute passes before the retry, so the new stamp can differ from the old one.
  m.clock.Advance(60);
  Update_Click(*m.ctx, s.folder);
  EXPECT_EQ(m.user.Problems(), "");
  const auto mails = UpdateMailsTo("reader@example.org");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Records(BodyOf(mails[0])), 2);
  EXPECT_NE(LastUpdate(m, s), stampBefore);
  EXPECT_TRUE(UnsentUpdates(*m.ctx).empty());
}

// A contact whose record alone is larger than any mail may be stays out of
// the update and is named; the rest goes and its members are stamped, and
// the contact goes with the first update after it fits.
TEST_F(SendCommandsTest, AContactTooLargeForAnyMailIsNamedAndTheRestGoes) {
  auto& m = Started();
  auto s = SharedFolder(m, "Team", "reader@example.org");
  // A third contact whose 300 KiB body is far over the gate's 96 KiB limit, so its record cannot
  // fit in any single mail.
  auto big = NewContact(m, s.folder, "Big Note", "big@example.net");
  {
    host::PersonScope person(*m.app);
    big->SetBody(std::string(300 * 1024, 'x'));
    big->Save();
  }
  m.Gate().maxMailBytes = 96 * 1024;
  // One second on, so the contacts' changes fall before the send reads the folder.
  m.clock.Advance(1);
  const std::string listKey = testing::ProfileKeyPath() + s.id + "\\List";

  m.user.ExpectMessage("Updating the folder 'Team': the contact 'Big Note' (");
  Update_Click(*m.ctx, s.folder);
  EXPECT_EQ(m.user.Problems(), "");
  auto mails = UpdateMailsTo("reader@example.org");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Records(BodyOf(mails[0])), 2) << "the two others";
  EXPECT_NE(LastUpdate(m, s), "1/1/1990") << "stamped for what went";
  // The big contact gets no entry in the List key, which is why it is offered again by later
  // updates.
  EXPECT_EQ(m.Reg().GetString(listKey, big->EntryID(), "<absent>"), "<absent>") << "not counted as sent";
  ASSERT_EQ(UnsentUpdates(*m.ctx).size(), 1u);
  EXPECT_NE(UnsentUpdates(*m.ctx)[0].reason.find("did not go"), std::string::npos);

  // Still too large: named again, nothing else goes again.
  m.clock.Advance(60);
  m.user.ExpectMessage("Updating the folder 'Team': the contact 'Big Note' (");
  Update_Click(*m.ctx, s.folder);
  EXPECT_TRUE(UpdateMailsTo("reader@example.org").empty());

  // Smaller now: it goes, and the note goes.
  m.clock.Advance(60);
  {
    host::PersonScope person(*m.app);
    big->SetBody("a short note");
    big->Save();
  }
  // The shrunk contact is saved a second before the send, so it counts as changed.
  m.clock.Advance(1);
  Update_Click(*m.ctx, s.folder);
  EXPECT_EQ(m.user.Problems(), "");
  mails = UpdateMailsTo("reader@example.org");
  ASSERT_EQ(mails.size(), 1u);
  // Only the shrunk contact goes, a single record holding its new body.
  EXPECT_EQ(Records(BodyOf(mails[0])), 1);
  EXPECT_NE(BodyOf(mails[0]).find("ContactBody:a short note"), std::string::npos);
  EXPECT_TRUE(UnsentUpdates(*m.ctx).empty());
}

// Update all sends only the folders marked "1". It drops the Updateable value of a deleted folder
// and keeps the value of one whose store is closed.
TEST_F(SendCommandsTest, UpdateAllSendsEveryUpdateableFolderAndDropsVanishedOnes) {
  auto& m = Started();
  auto a = SharedFolder(m, "Alpha", "alpha@example.org");
  auto b = SharedFolder(m, "Beta", "beta@example.org");
  m.Reg().SetValue(Updateable(), b.id, std::string("2"), 1);
  auto z = SharedFolder(m, "Zeta", "zeta@example.org");
  m.Reg().SetValue(Updateable(), z.id, std::string("0"), 1);
  auto gone = SharedFolder(m, "Gone", "gone@example.org");
  {
    host::PersonScope person(*m.app);
    // The folder is deleted twice. The test then expects its Updateable value to be removed.
    gone.folder->Delete();
    gone.folder->Delete();
  }
  // A folder in a personal folders file that is not open: out of reach,
  // not gone.
  auto session = m.app->Session();
  // A second store gets a folder marked "1", then the store is removed so the folder cannot be
  // reached.
  session->AddStore((Scratch() / "far.pst").string());
  auto farRoot = session->Folders()->GetLast();
  auto far = NewFolder(farRoot, "Far");
  NewContact(m, far, "Far one");
  const std::string farId = far->EntryID();
  m.Reg().SetValue(Updateable(), farId, std::string("1"), 1);
  session->RemoveStore(farRoot);
  // The error report question is answered No.
  m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);

  Update_All_Click(*m.ctx, true);

  EXPECT_EQ(m.user.Problems(), "");
  EXPECT_EQ(UpdateMailsTo("alpha@example.org").size(), 1u);
  EXPECT_EQ(UpdateMailsTo("beta@example.org").size(), 0u);
  EXPECT_EQ(UpdateMailsTo("zeta@example.org").size(), 0u);
  EXPECT_EQ(UpdateableValue(m, gone.id), "<absent>");
  EXPECT_EQ(UpdateableValue(m, farId), "1") << "kept";
  EXPECT_EQ(UpdateableValue(m, b.id), "2");
  EXPECT_EQ(UpdateableValue(m, z.id), "0");
  // Exactly one error is logged during the run, under Update_Click.
  EXPECT_EQ(m.LoggedErrorNames(), std::vector<std::string>{"Update_Click"});
  auto& progress = Progress(*m.ctx);
  EXPECT_FALSE(progress.IsVisible());
  EXPECT_EQ(progress.Message().Caption(), "Updating ALL folders. Please be patient...");
  // Five folders were marked updateable (Alpha, Beta, Zeta, Gone and Far). The bar's maximum is 5
  // and it ends full, so skipped and vanished folders count too.
  EXPECT_EQ(progress.TheBar().Max(), 5);
  EXPECT_EQ(progress.TheBar().Value(), 5);
}

// Passing false runs the update without touching the progress window's caption or visibility.
TEST_F(SendCommandsTest, UpdateAllWithoutProgressLeavesTheProgressWindowAlone) {
  auto& m = Started();
  auto a = SharedFolder(m, "Alpha", "alpha@example.org");
  auto& progress = Progress(*m.ctx);
  progress.Message().SetCaption("before");
  Update_All_Click(*m.ctx, false);
  EXPECT_EQ(UpdateMailsTo("alpha@example.org").size(), 1u);
  EXPECT_EQ(progress.Message().Caption(), "before");
  EXPECT_FALSE(progress.IsVisible());
  EXPECT_EQ(m.ErrorLog(), "");
}

// Started by the client's own send/receive, the update of all folders asks
// before each full send, and "No" skips only that folder.
TEST_F(SendCommandsTest, SendReceiveAsksOncePerFolderAndNoSkipsOnlyThatFolder) {
  // One form answer is queued per folder. Any question naming "Beta" gets No, and every other
  // question gets Yes.
  auto& m = Started({{"Send_Updated", "0"}});
  auto a = SharedFolder(m, "Alpha", "alpha@example.org");
  auto b = SharedFolder(m, "Beta", "beta@example.org");
  auto c = SharedFolder(m, "Gamma", "gamma@example.org");
  std::vector<std::string> asked;
  for (int i = 0; i < 3; ++i) {
    m.user.ExpectForm("ConfirmUpdate", [&](platform::Form& f) {
      auto& q = static_cast<ConfirmUpdate&>(f);
      asked.push_back(q.Label2.Caption());
      (q.Label2.Caption().find("\"Beta\"") != std::string::npos ? q.Command2 : q.Command1).Click();
    });
  }

  // Starting the first sync object stands in for the client's send/receive, which runs the update
  // of all folders.
  m.app->Session()->SyncObjects()->Item(1)->Start();

  EXPECT_EQ(m.user.Problems(), "");
  EXPECT_EQ(asked, (std::vector<std::string>{ConfirmationText("Alpha"), ConfirmationText("Beta"),
                                             ConfirmationText("Gamma")}));
  EXPECT_EQ(UpdateMailsTo("alpha@example.org").size(), 1u);
  EXPECT_EQ(UpdateMailsTo("beta@example.org").size(), 0u);
  EXPECT_EQ(UpdateMailsTo("gamma@example.org").size(), 1u);
  // Beta keeps the never-sent stamp, and Send_Updated stays "0" because no box was ticked.
  EXPECT_EQ(LastUpdate(m, b), "1/1/1990");
  EXPECT_EQ(m.Setting("Send_Updated"), "0");
  EXPECT_EQ(m.ErrorLog(), "");
}

// A mail that could not be handed over leaves its recipients unstamped, so
// that the next send carries the same contacts again.
TEST_F(SendCommandsTest, AMailNotSentLeavesTheRecipientsUnstamped) {
  auto& m = Started();
  auto s = SharedFolder(m, "Team", "reader@example.org");
  // Every SafeMailItem.Send fails until Clear. The failure is logged under Safe_Send, and the
  // report question is answered No.
  m.app->Faults().FailEvery("SafeMailItem.Send");
  m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
  Update_Click(*m.ctx, s.folder);
  EXPECT_EQ(m.user.Problems(), "");
  EXPECT_EQ(m.LoggedErrorNames(), std::vector<std::string>{"Safe_Send"});
  EXPECT_EQ(LastUpdate(m, s), "1/1/1990");
  EXPECT_EQ(UpdateMailsTo("reader@example.org").size(), 0u);

  m.app->Faults().Clear();
  // Once sends work again, the same two contacts go out and the stamp moves.
  Update_Click(*m.ctx, s.folder);
  const auto mails = UpdateMailsTo("reader@example.org");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Records(BodyOf(mails[0])), 2);
  EXPECT_NE(LastUpdate(m, s), "1/1/1990");
}

// If_Folder_Disabled reports a folder disabled unless at least one chosen recipient still exists
// in the default contacts folder. It writes "2" for disabled and "1" otherwise.
TEST_F(SendCommandsTest, AFolderCanSendWhileASelectedRecipientIsADefaultContact) {
  struct Case {
    const char* what;
    std::vector<int> recipients;  // 0 deleted, 1 present, 2 present but not chosen, 3 in another folder
    bool disabled;
  } cases[] = {
      {"only recipient deleted", {0}, true},
      {"recipient present", {1}, false},
      {"recipient present but not chosen", {2}, true},
      {"recipient outside the default contacts", {3}, true},
      {"no recipients", {}, true},
      {"deleted one, then a present one", {0, 1}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& m = Started({}, "m" + std::to_string(n++));
    auto folder = NewFolder(Contacts(m), "Team");
    const std::string id = folder->EntryID();
    // An empty List key alone does not count as a recipient.
    m.Reg().CreateKey(Key(id + "\\List"));  // not a recipient
    for (int r : c.recipients) {
      // Code 3 puts the contact in the shared folder itself rather than in the default contacts.
      auto where = r == 3 ? folder : Contacts(m);
      auto contact = NewContact(m, where, "R" + std::to_string(r), "r@example.org");
      // The last argument is false only for code 2, which stores the recipient as not chosen.
      StoreRecipient(m, id, contact, "r@example.org", r != 2);
      if (r == 0) {
        host::PersonScope person(*m.app);
        // Code 0 deletes the contact after it was stored, leaving a recipient entry that points
        // nowhere.
        contact->Delete();
      }
    }
    EXPECT_EQ(If_Folder_Disabled(*m.ctx, id), c.disabled);
    EXPECT_EQ(UpdateableValue(m, id), c.disabled ? "2" : "1");
    EXPECT_EQ(m.ErrorLog(), "");
  }
}

// Refresh_Update_Buttons calls the explorers' hook if there is one. A throwing hook is logged
// under Disable_Update_Button.
TEST_F(SendCommandsTest, RefreshRunsTheToolbarsHookWhenThereIsOne) {
  auto& m = Started();
  Refresh_Update_Buttons(*m.ctx);  // no hook yet: nothing happens
  int refreshed = 0;
  m.ctx->Exps->RefreshUpdateButtons = [&] { ++refreshed; };
  Refresh_Update_Buttons(*m.ctx);
  EXPECT_EQ(refreshed, 1);
  m.ctx->Exps->RefreshUpdateButtons = [] { throw std::runtime_error("toolbar gone"); };
  m.user.ExpectMessage(testing::kReportQuestionText, platform::MsgBoxResult::No);
  Refresh_Update_Buttons(*m.ctx);
  EXPECT_EQ(m.LoggedErrorNames(), std::vector<std::string>{"Disable_Update_Button"});
  // Moving Exps out leaves the context without explorer windows. It is moved back so the steps
  // after it see them again.
  auto exps = std::move(m.ctx->Exps);
  Refresh_Update_Buttons(*m.ctx);  // no windows: nothing happens
  m.ctx->Exps = std::move(exps);
  EXPECT_EQ(m.user.Problems(), "");
}

}  // namespace
}  // namespace plexisync
