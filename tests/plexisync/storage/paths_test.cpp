/*
 * Tests for folder paths written as names joined by "$/$": splitting off the first name, finding
 * or creating folders along a path, checking which paths a folder name can carry, and deleting
 * contacts and mails. The first name in a path is the store; the walk then goes down one level for
 * each later name. DeleteContactTest adds a Team folder holding one contact, two correspondence-id
 * mappings and a fixed clock, so each test can see which mapping entry disappears. Failures show
 * up as names in the log; only CheckFolderPath throws.
 */
#include "plexisync/storage/paths.hpp"

#include <gtest/gtest.h>

#include "plexisync/core/errors.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/storage_fixture.hpp"
#include "plexisync/wire/path_line.hpp"

namespace plexisync {
namespace {

using platform::DateTime;

class PathsTest : public testing::StorageTest {
 protected:
  // The registry key under which Set_CorrID keeps one folder's item-to-correspondence-id entries.
  std::string Mapping(const std::string& folderId) { return std::string(kRegKey) + folderId + "\\mapping"; }
};

// The first name ends at the first full "$/$". The path is cut down to what follows it. Spaces are
// kept. A leading separator yields an empty name, and "$/" alone is no separator.
TEST_F(PathsTest, ExtractFolderTakesTheFirstName) {
  struct Case {
    const char* path;
    const char* name;
    const char* rest;
  } cases[] = {
      {"A$/$B$/$", "A", "B$/$"}, {"B$/$", "B", ""},       {"C", "C", ""},
      {"", "", ""},              {"$/$X$/$", "", "X$/$"}, {"A$/$$/$B", "A", "$/$B"},
      {"A $/$ B", "A ", " B"},   {"A$/", "A$/", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(Extract_Folder(ctx(), path), c.name) << c.path;
    EXPECT_EQ(path, c.rest) << c.path;
  }
}

TEST_F(PathsTest, SetFolderOfTheEmptyPathIsTheDefaultContactsFolder) {
  // Both the empty path and a bare separator give the default contacts folder with found set,
  // whether or not create is on.
  for (const char* path : {"", "$/$"}) {
    for (bool create : {false, true}) {
      bool found = false;
      auto folder = Set_Folder(ctx(), path, create, found);
      ASSERT_TRUE(folder) << path;
      EXPECT_TRUE(folder->IsSameAs(*Contacts())) << path;
      EXPECT_TRUE(found) << path;
    }
  }
}

TEST_F(PathsTest, SetFolderFindsExistingFoldersByExactName) {
  auto team = MakeFolders({"Contacts", "Team"});
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"Personal Folders$/$Contacts$/$Team$/$", true},
      {"Personal Folders$/$Contacts$/$Team", true},
      {"Personal Folders$/$Contacts$/$team$/$", false},
      {"Personal Folders$/$Contacts$/$Team$/$Sub$/$", false},
  };
  for (const auto& c : cases) {
    // found starts as the opposite of the expected value, so each case proves the call wrote it.
    bool found = !c.found;
    auto folder = Set_Folder(ctx(), c.path, false, found);
    EXPECT_EQ(found, c.found) << c.path;
    EXPECT_EQ(folder != nullptr, c.found) << c.path;
    if (folder) {
      EXPECT_TRUE(folder->IsSameAs(*team)) << c.path;
    }
  }
  EXPECT_EQ(team->Folders()->Count(), 0) << "nothing created without create";
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PathsTest, SetFolderCreatesMissingLevelsAsContactsFolders) {
  bool found = false;
  // Each missing level is created as a contacts folder. A second walk of the same path finds these
  // folders and creates nothing more.
  auto folder = Set_Folder(ctx(), "Personal Folders$/$Contacts$/$Team$/$Sales$/$", true, found);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(found);
  auto team = Child(Contacts(), "Team");
  ASSERT_TRUE(team);
  auto sales = Child(team, "Sales");
  ASSERT_TRUE(sales);
  EXPECT_TRUE(folder->IsSameAs(*sales));
  EXPECT_EQ(team->DefaultItemType(), host::kContactItem);
  EXPECT_EQ(sales->DefaultItemType(), host::kContactItem);
  // Walking it again finds the same folders and makes no more.
  auto again = Set_Folder(ctx(), "Personal Folders$/$Contacts$/$Team$/$Sales$/$", true, found);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsSameAs(*sales));
  EXPECT_EQ(Contacts()->Folders()->Count(), 1);
}

TEST_F(PathsTest, SetFolderWithoutCreateReportsAMissingLevelAndMakesNothing) {
  bool found = true;
  // Without create, a missing level gives nullptr and found false. Nothing is created or logged.
  EXPECT_EQ(Set_Folder(ctx(), "Personal Folders$/$Contacts$/$Team$/$Sales$/$", false, found), nullptr);
  EXPECT_FALSE(found);
  EXPECT_EQ(Child(Contacts(), "Team"), nullptr);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PathsTest, SetFolderOfAnUnknownStoreContinuesInTheDefaultStore) {
  // No store is named "Personal Folders", so the walk goes on from the default store. Get_Path
  // then reports that store's real name and ends with ":EndOfPath:".
  TopFolder()->SetName("Mailbox - Bob");
  bool found = false;
  auto folder = Set_Folder(ctx(), "Personal Folders$/$Contacts$/$Team$/$", true, found);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(found);
  auto team = Child(Contacts(), "Team");
  ASSERT_TRUE(team);
  EXPECT_TRUE(folder->IsSameAs(*team));
  EXPECT_EQ(Get_Path(ctx(), folder), "Mailbox - Bob$/$Contacts$/$Team$/$:EndOfPath:");
}

TEST_F(PathsTest, SetFolderWalksTheStoreNamedFirst) {
  // The added store becomes the second top folder; renaming it "Archive" lets the path name it.
  ns_->AddStore((dir_ / "archive.pst").string());
  ns_->Folders()->Item(2)->SetName("Archive");
  bool found = false;
  auto folder = Set_Folder(ctx(), "Archive$/$Old$/$", true, found);
  ASSERT_TRUE(folder);
  EXPECT_EQ(Get_Path(ctx(), folder), "Archive$/$Old$/$:EndOfPath:");
  EXPECT_EQ(Child(TopFolder(), "Old"), nullptr);
}

TEST_F(PathsTest, SetFolderFailureIsLoggedAndLeavesFoundAsItWas) {
  // The client refuses a second folder whose name differs only in case.
  MakeFolders({"Contacts", "team"});
  for (bool before : {false, true}) {
    bool found = before;
    EXPECT_EQ(Set_Folder(ctx(), "Personal Folders$/$Contacts$/$Team$/$", true, found), nullptr);
    EXPECT_EQ(found, before);
  }
  // A hostile path with an empty name in it.
  bool found = false;
  // An empty name in the middle of the path also fails and is logged; that makes three log entries
  // in all.
  EXPECT_EQ(Set_Folder(ctx(), "Personal Folders$/$Contacts$/$$/$X$/$", true, found), nullptr);
  EXPECT_EQ(LoggedNames(), (std::vector<std::string>{"Set_Folder", "Set_Folder", "Set_Folder"}));
}

// Paths come from mail: a long one is walked like any other.
TEST_F(PathsTest, APathOfMoreThan32LevelsIsRefusedBeforeAnyFolderIsMade) {
  // About 20000 levels, far above the 32-level limit. Each call is refused before any folder is
  // created, and each refusal logs one line.
  std::string path = "Personal Folders$/$Contacts$/$";
  for (int i = 0; i < 20000; ++i) path += "Level$/$";
  for (const bool create : {false, true}) {
    bool found = true;
    EXPECT_EQ(Set_Folder(ctx(), path, create, found), nullptr);
    EXPECT_TRUE(found) << "a refusal leaves found as it was";
    EXPECT_EQ(Contacts()->Folders()->Count(), 0);
  }
  EXPECT_EQ(LogLines().size(), 2u);

  // Reading the path out of a long text stays linear and whole.
  const std::string text = path + kEndOfPath + std::string(1 << 20, 'x');
  EXPECT_EQ(Extract_Path(ctx(), text), path);
  std::string rest = path;
  EXPECT_EQ(Extract_Folder(ctx(), rest), "Personal Folders");
  // "Personal Folders$/$" is 19 characters, the 16-character name plus the separator.
  EXPECT_EQ(rest.size(), path.size() - 19);
}

// A folder name may have up to 255 characters. The test counts them as characters, not bytes: 255
// two-byte characters, 510 bytes, are taken. DEL, NUL and an empty middle name are refused, as is
// any path above 32 levels.
TEST_F(PathsTest, CheckFolderPathTakesWhatAFolderCanBeNamed) {
  const struct {
    std::string path;
    bool taken;
  } cases[] = {
      {"", true},
      {"$/$", true},
      {"Personal Folders$/$Contacts$/$Team$/$", true},
      {"Personal Folders$/$Contacts$/$Tab\tand \xc3\xa9t\xc3\xa9$/$", false},
      {"Personal Folders$/$Contacts$/$" + std::string(255, 'x') + "$/$", true},
      {"Personal Folders$/$Contacts$/$" + std::string(256, 'x') + "$/$", false},
      // 255 characters of two bytes each.
      {"Personal Folders$/$Contacts$/$" + [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "\xc3\xa9";
         return s;
       }() + "$/$", true},
      {"Personal Folders$/$Contacts$/$A\x7f$/$", false},
      {"Personal Folders$/$Contacts$/$A" + std::string(1, '\0') + "$/$", false},
      {"Personal Folders$/$$/$Contacts$/$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    if (c.taken) {
      EXPECT_NO_THROW(CheckFolderPath(c.path));
    } else {
      EXPECT_THROW(CheckFolderPath(c.path), AddinError);
    }
  }
  // 32 levels are taken, and a 33rd name is refused even without a trailing separator.
  std::string levels;
  for (int i = 0; i < 32; ++i) levels += "L$/$";
  EXPECT_NO_THROW(CheckFolderPath(levels));
  EXPECT_THROW(CheckFolderPath(levels + "L"), AddinError);
}

class DeleteContactTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    team_ = MakeFolders({"Contacts", "Team"});
    // With the clock fixed, each Save stamps a known modification time that the tests compare
    // against.
    clock_.Set(DateTime::FromParts(2026, 5, 1, 12, 0, 0));
    contact_ = NewContact(team_, "Bob Brown");
    id_ = contact_->EntryID();
    Set_CorrID(ctx(), team_->EntryID(), id_, "CORR-BOB");
    // An unrelated mapping entry shows that deleting a contact removes only that contact's own
    // entry.
    Set_CorrID(ctx(), team_->EntryID(), "OTHER", "CORR-OTHER");
  }
  std::shared_ptr<host::Folder> SafetyFolder() { return Child(Contacts(), "Deleted Contacts"); }
  std::shared_ptr<host::Folder> team_;
  std::shared_ptr<host::ContactItem> contact_;
  std::string id_;
};

TEST_F(DeleteContactTest, AContactChangedSinceTheReferenceIsKeptInTheSafetyFolder) {
  const DateTime modified = contact_->LastModificationTime();
  // A reference equal to the modification time, or one second earlier, counts as changed since the
  // reference. Both contacts go to "Deleted Contacts" under the default Contacts folder, and only
  // one such folder is ever created.
  for (const DateTime& reference : {modified, modified.AddSeconds(-1)}) {
    auto contact = NewContact(team_, "Changed");
    Set_CorrID(ctx(), team_->EntryID(), contact->EntryID(), "CORR-C");
    contact->SetFullName("Changed");
    contact->Save();  // modified at the clock's time: `modified`
    Delete_Contact(ctx(), contact, reference);
    auto safety = SafetyFolder();
    ASSERT_TRUE(safety);
    EXPECT_EQ(safety->DefaultItemType(), host::kContactItem);
    EXPECT_TRUE(contact->Parent()->IsSameAs(*safety));
    EXPECT_EQ(reg().GetString(Mapping(team_->EntryID()), contact->EntryID(), "<none>"), "<none>");
  }
  EXPECT_EQ(SafetyFolder()->Items()->Count(), 2);
  EXPECT_EQ(Contacts()->Folders()->Count(), 2) << "Team and one Deleted Contacts";
  EXPECT_EQ(reg().GetString(Mapping(team_->EntryID()), "OTHER", ""), "CORR-OTHER");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(DeleteContactTest, AContactNotChangedSinceTheReferenceIsDeletedForGood) {
  const int deletedBefore = DeletedItems()->Items()->Count();
  // A reference one second after the modification time means the contact is unchanged. It is
  // deleted for good, bypassing Deleted Items, and its mapping entry is removed.
  Delete_Contact(ctx(), contact_, contact_->LastModificationTime().AddSeconds(1));
  EXPECT_FALSE(ItemExists(id_));
  EXPECT_EQ(DeletedItems()->Items()->Count(), deletedBefore);
  EXPECT_EQ(SafetyFolder(), nullptr);
  EXPECT_EQ(reg().GetString(Mapping(team_->EntryID()), id_, "<none>"), "<none>");
  EXPECT_EQ(reg().GetString(Mapping(team_->EntryID()), "OTHER", ""), "CORR-OTHER");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(DeleteContactTest, TheSafetyFolderIsFoundInTheDefaultStoreWhateverItsName) {
  // The safety folder is placed under the default Contacts folder whatever the default store is
  // called.
  TopFolder()->SetName("Mailbox - Alice");
  Delete_Contact(ctx(), contact_, DateTime::FromParts(2000, 1, 1));
  auto safety = SafetyFolder();
  ASSERT_TRUE(safety);
  EXPECT_TRUE(contact_->Parent()->IsSameAs(*safety));
}

TEST_F(DeleteContactTest, WithoutASafetyFolderTheChangedContactIsDeleted) {
  // A folder whose name differs only in case blocks the safety folder (the
  // client refuses the second name): the changed contact is deleted instead.
  MakeFolders({"Contacts", "deleted contacts"});
  // When the safety folder cannot be made, the contact goes to Deleted Items instead. Its mapping
  // is still removed, and only Set_Folder's failure is logged.
  Delete_Contact(ctx(), contact_, DateTime::FromParts(2000, 1, 1));
  EXPECT_TRUE(contact_->Parent()->IsSameAs(*DeletedItems()));
  EXPECT_EQ(reg().GetString(Mapping(team_->EntryID()), id_, "<none>"), "<none>");
  EXPECT_EQ(LoggedNames(), std::vector<std::string>{"Set_Folder"});
}

TEST_F(DeleteContactTest, FailuresAreLoggedAndNeverEscape) {
  // A null contact, and one deleted twice so it is gone entirely, each log one Delete_Contact
  // entry without throwing.
  Delete_Contact(ctx(), nullptr, DateTime::FromParts(2000, 1, 1));
  contact_->Delete();
  contact_->Delete();
  Delete_Contact(ctx(), contact_, DateTime::FromParts(2000, 1, 1));
  EXPECT_EQ(LoggedNames(), (std::vector<std::string>{"Delete_Contact", "Delete_Contact"}));
}

TEST_F(PathsTest, PurgeItemDeletesAMailForGood) {
  auto inbox = ns_->GetDefaultFolder(host::kFolderInbox);
  auto mail = inbox->Items()->Add("IPM.Note");
  mail->SetSubject("3830308006600");
  mail->Save();
  const std::string id = mail->EntryID();
  const int deletedBefore = DeletedItems()->Items()->Count();
  // Purge_Item deletes the mail for good, bypassing Deleted Items. Calling it on a mail already
  // gone or on null logs nothing.
  Purge_Item(ctx(), mail);
  EXPECT_FALSE(ItemExists(id));
  EXPECT_EQ(DeletedItems()->Items()->Count(), deletedBefore);
  // Nothing is ever reported: a mail already gone, or none at all.
  Purge_Item(ctx(), mail);
  Purge_Item(ctx(), nullptr);
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace plexisync
