// A contacts folder to and from vCard: every field through a round trip in
// both versions, cards as other programs write them, and what import and
// export do to the folder and to a vdir.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/textfile.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/transfer/vcard_mapping.hpp"
#include "plexisync/transfer/vcard_sync.hpp"
#include "plexisync/update_mail_fixture.hpp"
#include "plexisync/wire/contact_fields.hpp"

namespace plexisync {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vcard::Version;

class VCardTest : public testing::UpdateMailTest {
 protected:
  void SetUp() override {
    UpdateMailTest::SetUp();
    Owner();
  }

  std::filesystem::path Path(const std::string& name) { return Scratch() / name; }

  // Writes the folder's contacts to path as version v, 3.0 unless asked. A null folder means the
  // fixture's default Folder(), the same one Contents(Folder()) reads in the tests.
  VCardReport Export(const std::filesystem::path& path, Version v = Version::k30,
                     std::shared_ptr<host::Folder> folder = nullptr) {
    return ExportVCards(*M().ctx, folder ? folder : Folder(), path, v);
  }
  // Reads the cards at path into the folder, the default one when folder is null. With mirror set,
  // contacts whose cards are absent may be removed; the report's removed count says how many.
  VCardReport Import(const std::filesystem::path& path, std::shared_ptr<host::Folder> folder = nullptr,
                     bool mirror = false) {
    auto report = ImportVCards(*M().ctx, folder ? folder : Folder(), path, mirror);
    // The clock moves one step after each import, so a later save or import is stamped strictly
    // later. The LastModificationTime comparison in the UID test depends on this step.
    Clock().Advance(1);
    return report;
  }

  // Every field of every contact of a folder, by full name.
  std::map<std::string, std::map<std::string, std::string>> Contents(const std::shared_ptr<host::Folder>& folder) {
    host::PersonScope person(*M().app);
    std::map<std::string, std::map<std::string, std::string>> out;
    auto items = folder->Items();
    // Items are numbered from 1 to Count() inclusive.
    for (int i = 1; i <= items->Count(); ++i) {
      auto c = std::dynamic_pointer_cast<host::ContactItem>(items->Item(i));
      std::map<std::string, std::string> fields;
      for (const auto& f : kContactFields) fields[f.property] = c->Text(f.property);
      // Contacts are keyed by full name, so two contacts sharing a name would leave a single
      // entry. Each test therefore gives its contacts distinct full names.
      out[c->FullName()] = fields;
    }
    return out;
  }

  // Sets every named field as text and saves once. It then advances the clock like Import does, so
  // the change is stamped later than anything before it.
  std::shared_ptr<host::ContactItem> Set(const std::shared_ptr<host::ContactItem>& c,
                                         const std::map<std::string, std::string>& fields) {
    host::PersonScope person(*M().app);
    for (const auto& [name, value] : fields) c->SetText(name, value);
    c->Save();
    Clock().Advance(1);
    return c;
  }

  // The name is taken under the scratch directory, so "vdir/new.vcf" lands inside the exported
  // vdir.
  void Write(const std::string& name, const std::string& text) { platform::WriteTextFile(Path(name), text); }
};

// A value for each field that a careless writer or reader would spoil:
// characters outside Latin-1, the vCard separators and escapes, line breaks
// of both kinds, blanks at the ends.
std::map<std::string, std::string> EveryFieldSet(int variant) {
  // n counts every field of kContactFields in table order, whatever its kind, so the text
  // variations fall on fields by position when that field is text. At n 1 a value gets an LF line
  // and at n 2 CRLF lines. At n 3 (3 % 7 == 3) it gets blanks around it, and at n 4 with variant 1
  // it gets the mixed CR, LF and CRLF tail.
  std::map<std::string, std::string> fields;
  int n = 0;
  for (const auto& f : kContactFields) {
    const std::string name = f.property;
    std::string v;
    switch (f.kind) {
      case ValueKind::kDate:
        // Birthday keeps a date-only value; every other date field gets a date with a time of day.
        v = name == "Birthday" ? "5/17/1990" : "6/1/2011 2:30:15 PM";
        break;
      case ValueKind::kNumber:
        // Gender gets 2 in variant 0 and 7 in variant 1. Every other number alternates by
        // position: 2 at even n and 3 at odd n.
        v = name == "Gender" ? std::to_string(variant == 0 ? 2 : 7) : std::to_string(2 + (n % 2));
        break;
      case ValueKind::kFlag:
        v = "True";
        break;
      case ValueKind::kText:
        // Every text value carries its field's name, so a value that lands in the wrong field
        // fails the comparison. The comma, semicolon, colon and backslash must all come back
        // exactly.
        v = "Žaneta Šimkutė " + name + ", a;b:c\\d";
        if (n % 5 == 1) v += "\nsecond line";
        if (n % 5 == 2) v += "\r\nsecond line\r\nthird";
        if (n % 7 == 3) v = "  " + v + " ";
        if (variant == 1 && n % 11 == 4) v += "\rlone CR\nand LF\r\nmixed";
        break;
    }
    fields[name] = v;
    ++n;
  }
  // These assignments come after the loop and override what it gave. FullName is also the key
  // Contents uses, so the contact added as "x" is found under this name on both sides.
  fields["FullName"] = variant == 0 ? "Žaneta Šimkutė" : "Ω, \"quoted\"; \\ name";
  fields["Categories"] = variant == 0 ? "Friends, Work,Team; x" : "one, two\nlines";
  fields["SelectedMailingAddress"] = "3";
  return fields;
}

TEST_F(VCardTest, EveryFieldSurvivesARoundTripInBothVersions) {
  // Each version is run with both value sets, four passes in all.
  for (Version v : {Version::k30, Version::k40}) {
    for (int variant : {0, 1}) {
      SCOPED_TRACE("version " + std::string(v == Version::k30 ? "3.0" : "4.0") + ", values " +
                   std::to_string(variant));
      // Folder and file names carry the version's number and the variant, so every pass starts
      // from empty folders and a new file.
      auto source = NewFolder("Source" + std::to_string(static_cast<int>(v)) + std::to_string(variant));
      auto target = NewFolder("Target" + std::to_string(static_cast<int>(v)) + std::to_string(variant));
      Set(AddContact("x", "", source), EveryFieldSet(variant));
      // Second slots used with their first ones empty keep their places.
      Set(AddContact("Second slots", "", source),
          {{"Email2Address", "two@example.org"}, {"Email3Address", "three@example.org"},
           {"Business2TelephoneNumber", "+1 555 0102"}, {"Home2TelephoneNumber", "+1 555 0202"},
           {"OtherAddressCity", "Vilnius"}, {"PersonalHomePage", "https://example.org/~me"}});
      const auto file = Path("round" + std::to_string(static_cast<int>(v)) + std::to_string(variant) + ".vcf");
      // There are two contacts, so two cards are written.
      EXPECT_EQ(Export(file, v, source).written, 2u);
      // Lines are folded to at most 75 octets, never inside a character.
      const std::string text = platform::ReadTextFile(file);
      // Walks the file line by line and moves pos past the two octets of each CRLF. Every line
      // must end in CRLF, the last one included; otherwise find returns npos and the assertion
      // stops the pass.
      for (std::size_t pos = 0, end; pos < text.size(); pos = end + 2) {
        end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        // end - pos is the line's length in octets, without its CRLF.
        EXPECT_LE(end - pos, 75u);
        // Checks the line's first octet, or the one after a continuation line's leading blank. It
        // must not be a UTF-8 continuation byte (10xxxxxx), which a fold inside a multi-byte
        // character would put there.
        EXPECT_NE(static_cast<unsigned char>(text[pos + (text[pos] == ' ' ? 1 : 0)]) & 0xC0, 0x80u);
      }
      const auto report = Import(file, target);
      EXPECT_EQ(report.created, 2u);
      EXPECT_TRUE(report.skipped.empty());
      // The streamed message is built only when the expectation fails, so front() is called only
      // when notes is not empty.
      EXPECT_TRUE(report.notes.empty()) << report.notes.front();
      const auto before = Contents(source);
      const auto after = Contents(target);
      // Exactly two contacts, so the import made no extra one.
      ASSERT_EQ(after.size(), 2u);
      for (const auto& [name, fields] : before) {
        ASSERT_EQ(after.count(name), 1u) << name;
        // Every field is compared, empty ones included. The second-slot contact must therefore
        // come back with its first slots still empty.
        for (const auto& [field, value] : fields) EXPECT_EQ(after.at(name).at(field), value) << field;
      }
      // Read back, the same file changes nothing.
      const auto again = Import(file, target);
      // The same cards are matched to the contacts they created, so nothing is created or updated.
      EXPECT_EQ(again.unchanged, 2u);
      EXPECT_EQ(again.created + again.updated, 0u);
    }
  }
}

// Each row's field must be new to the set and known to FieldIndex. With the set's size equal to
// kContactFieldCount, the table names as many distinct known fields as there are contact fields.
TEST(VCardMappingTable, NamesEveryFieldOnce) {
  std::set<std::string> fields;
  for (const auto& row : vcard::MappingTable()) {
    EXPECT_TRUE(fields.insert(row.field).second) << row.field;
    EXPECT_GE(vcard::FieldIndex(row.field), 0) << row.field;
  }
  EXPECT_EQ(fields.size(), kContactFieldCount);
}

TEST_F(VCardTest, CardsAsOtherProgramsWriteThem) {
  struct Case {
    const char* what;
    std::string text;
    std::map<std::string, std::string> expected;
    const char* note = nullptr;  // part of a note the card must give
  };
  // Some of the expectations: the PREF e-mail becomes Email1 wherever it stands in the card. An
  // ADR's extended part goes on a second line after the street. A pref ADR sets
  // SelectedMailingAddress to "1". A BDAY without a year leaves Birthday at its default value.
  const std::vector<Case> cases = {
      {"vCard 2.1: QUOTED-PRINTABLE with soft line breaks, CHARSET, bare type words",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=\r\n=FCrgen\r\n"
       "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
       "NOTE;ENCODING=QUOTED-PRINTABLE:first=0D=0Asecond line is lo=\r\nng\r\n"
       "TEL;WORK;VOICE:+49 30 1234\r\nTEL;CELL:+49 170 1\r\nTEL;HOME;FAX:+49 30 99\r\n"
       "EMAIL;INTERNET;PREF:j@example.de\r\nEND:VCARD\r\n",
       {{"LastName", "Müller"},
        {"FirstName", "Jürgen"},
        {"FullName", "Jürgen Müller"},
        {"Body", "first\r\nsecond line is long"},
        {"BusinessTelephoneNumber", "+49 30 1234"},
        {"MobileTelephoneNumber", "+49 170 1"},
        {"HomeFaxNumber", "+49 30 99"},
        {"Email1Address", "j@example.de"}}},
      {"vCard 3.0: folded lines, LF only, a BOM, grouped labels, escapes, pref e-mail second",
       "\xEF\xBB\xBF" "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\\, the \\;boss\nN:Lee;Ann;;;\n"
       "EMAIL;TYPE=INTERNET:other@example.org\nEMAIL;TYPE=INTERNET,pref:main@example.org\n"
       "item1.TEL:+1 555 0199\nitem1.X-ABLabel:_$!<Pager>!$_\n"
       "NOTE:a long note that is fol\n ded in the middle\\nand goes on\nCATEGORIES:VIP,Team\\,A\n"
       "ADR;TYPE=HOME,pref:;Apt 4;1 Main St;Springfield;IL;62701;USA\nBDAY:1985-04-12\nEND:VCARD\n",
       {{"FullName", "Ann, the ;boss"},
        {"Email1Address", "main@example.org"},
        {"Email2Address", "other@example.org"},
        {"PagerNumber", "+1 555 0199"},
        {"Body", "a long note that is folded in the middle\nand goes on"},
        {"Categories", "VIP, Team,A"},
        {"HomeAddressStreet", "1 Main St\nApt 4"},
        {"HomeAddressCity", "Springfield"},
        {"HomeAddressCountry", "USA"},
        {"SelectedMailingAddress", "1"},
        {"Birthday", "4/12/1985"}}},
      {"vCard 4.0: tel: addresses, PREF=1, quoted type lists, GENDER, a photo",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Kim\r\nTEL;VALUE=uri;TYPE=\"voice,work\":tel:+1-555-0100\r\n"
       "TEL;VALUE=uri;TYPE=\"cell\";PREF=1:tel:+1-555-0101\r\nEMAIL;PREF=2:b@example.org\r\n"
       "EMAIL;PREF=1:a@example.org\r\nGENDER:F\r\nANNIVERSARY:20100612\r\n"
       "PHOTO:data:image/png;base64,iVBORw0KGgo=\r\nEND:VCARD\r\n",
       {{"FullName", "Kim"},
        {"BusinessTelephoneNumber", "+1-555-0100"},
        {"MobileTelephoneNumber", "+1-555-0101"},
        {"Email1Address", "a@example.org"},
        {"Email2Address", "b@example.org"},
        {"Gender", "1"},
        {"Anniversary", "6/12/2010"}},
       "PHOTO"},
      {"no FN: the name from N", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John;Q;Dr.;Jr.\r\nEND:VCARD\r\n",
       {{"FullName", "Dr. John Q Doe Jr."}, {"Title", "Dr."}, {"Suffix", "Jr."}}},
      {"a fourth e-mail address is left out with a note",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Four\r\nEMAIL:1@x.org\r\nEMAIL:2@x.org\r\nEMAIL:3@x.org\r\n"
       "EMAIL:4@x.org\r\nBDAY:--0412\r\nEND:VCARD\r\n",
       {{"Email3Address", "3@x.org"},
        {"Birthday", vcard::DefaultFields()[static_cast<std::size_t>(vcard::FieldIndex("Birthday"))]}},
       "4@x.org"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file and the folder get the same n, because the folder's name takes it before the
    // increment.
    const std::string file = "case" + std::to_string(n) + ".vcf";
    auto folder = NewFolder("Case" + std::to_string(n++));
    Write(file, c.text);
    const auto report = Import(Path(file), folder);
    EXPECT_EQ(report.created, 1u);
    // The reason is streamed only on failure, when skipped has a first element.
    EXPECT_TRUE(report.skipped.empty()) << report.skipped.front().reason;
    const auto contents = Contents(folder);
    ASSERT_EQ(contents.size(), 1u);
    const auto& fields = contents.begin()->second;
    // Only the fields a case lists are checked; the rest may hold anything.
    for (const auto& [field, value] : c.expected) EXPECT_EQ(fields.at(field), value) << field;
    if (c.note != nullptr) {
      std::string notes;
      for (const auto& note : report.notes) {
        EXPECT_THAT(note, HasSubstr(file + ":1: "));
        notes += note + "\n";
      }
      // The notes are joined so the case's text may appear in any one of them.
      EXPECT_THAT(notes, HasSubstr(c.note));
    }
  }
}

TEST_F(VCardTest, UnreadableCardsAreSkippedWithTheirLineAndTheOthersImported) {
  Write("mixed.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Good One\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bad\r\nNOT A PROPERTY LINE\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xFF\xFE broken\r\nEND:VCARD\r\n"
        "stray text\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Good Two\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Never ends\r\n");
  // Imports into the fixture's default folder.
  const auto report = Import(Path("mixed.vcf"));
  EXPECT_EQ(report.created, 2u);
  std::vector<std::size_t> lines;
  for (const auto& s : report.skipped) {
    lines.push_back(s.line);
    EXPECT_EQ(s.file, Path("mixed.vcf").string());
  }
  ASSERT_THAT(lines, ElementsAre(5u, 10u, 14u, 19u));
  EXPECT_THAT(report.skipped[1].reason, HasSubstr("UTF-8"));
  EXPECT_THAT(report.skipped[2].reason, HasSubstr("outside any card"));
  EXPECT_THAT(report.skipped[3].reason, HasSubstr("END:VCARD"));
  const auto contents = Contents(Folder());
  EXPECT_EQ(contents.count("Good One"), 1u);
  EXPECT_EQ(contents.count("Good Two"), 1u);

  // With an unreadable card among the source, a mirror removes nothing.
  AddContact("Not in the file");
  // Mirrors into the default folder. "Not in the file" has no card there, yet it stays, because
  // the file had skipped cards.
  const auto mirrored = Import(Path("mixed.vcf"), nullptr, true);
  EXPECT_EQ(mirrored.removed, 0u);
  EXPECT_EQ(Contents(Folder()).count("Not in the file"), 1u);
}

TEST_F(VCardTest, LinesThatAreNoPropertyRefuseTheirCardWithTheLine) {
  // Each would make the parser drop the line and go on: the card is refused
  // instead, naming the line; a fold inside the parameters is no fault.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"NOTE\\, x", false},          {"item1.;X-ABLabel:x", false}, {"a.b.NOTE:x", false},
      {"NOTE;EN+CODING=8BIT:x", false}, {"NOTE;TYPE=\"open:x", false}, {"NOTE:x\ry", false},
      {"no colon at all", false},       {"item1.NOTE;TYPE=\"a,b\",c;X-Y=:x", true},
      {"NOTE;TYPE=wo\r\n rk:folded params", true},
  };
  int n = 0;
  for (const auto& [line, readable] : lines) {
    SCOPED_TRACE(line);
    // n is incremented here, so the card's FN below already uses the next number, starting with
    // "Card 1".
    const std::string file = "line" + std::to_string(n++) + ".vcf";
    Write(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card " + std::to_string(n) + "\r\n" + line +
                    "\r\nEND:VCARD\r\n");
    const auto report = Import(Path(file));
    EXPECT_EQ(report.created, readable ? 1u : 0u);
    if (!readable) {
      ASSERT_EQ(report.skipped.size(), 1u);
      EXPECT_EQ(report.skipped[0].line, 1u);
      EXPECT_THAT(report.skipped[0].reason, HasSubstr("line 4 "));
    }
  }
}

TEST_F(VCardTest, ImportUpdatesInPlaceByUidAndRemovesOnlyWhenMirroring) {
  auto ann = AddContact("Ann");
  auto bob = AddContact("Bob");
  const std::string annId = ann->EntryID();
  // Exported to a directory, each contact gets its own file. Ann's file is named by her EntryID,
  // as the path below shows.
  ASSERT_EQ(Export(Path("vdir")).written, 2u);

  // Another program changes Ann's card and drops Bob's; a new card comes.
  const auto annFile = Path("vdir") / (annId + ".vcf");
  std::string text = platform::ReadTextFile(annFile);
  // Replaces the first "FN:Ann", six characters long, so the card's FN line becomes "FN:Ann
  // Changed".
  text.replace(text.find("FN:Ann"), 6, "FN:Ann Changed");
  platform::WriteTextFile(annFile, text);
  std::filesystem::remove(Path("vdir") / (bob->EntryID() + ".vcf"));
  Write("vdir/new.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c\r\nFN:Cy\r\nEND:VCARD\r\n");

  const platform::DateTime before = ann->LastModificationTime();
  // Without mirroring, Bob's missing card removes nothing: Cy is created and Ann is updated.
  auto report = Import(Path("vdir"));
  EXPECT_EQ(report.created, 1u);
  EXPECT_EQ(report.updated, 1u);
  EXPECT_EQ(report.removed, 0u);
  auto contents = Contents(Folder());
  EXPECT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents.at("Ann Changed").at("FullName"), "Ann Changed");
  {
    host::PersonScope person(*M().app);
    // Ann's original EntryID still finds an item, so the update reused the existing contact.
    auto same = M().app->Session()->GetItemFromID(annId);
    ASSERT_TRUE(same);  // changed in place, not made anew
    // This relies on Import advancing the clock after the earlier saves.
    EXPECT_GT(same->LastModificationTime(), before);
  }
  // The new contact carries the card's identity, derived from its UID.
  const std::string cyId = Get_LocalID(*M().ctx, FolderId(), vcard::IdentityFromUid("urn:uuid:4fbe8971-0bc3-424c"));
  EXPECT_FALSE(cyId.empty());

  // Mirroring this time: Ann and Cy match their cards as they are, and Bob has no card.
  report = Import(Path("vdir"), nullptr, true);
  EXPECT_EQ(report.removed, 1u);  // Bob, whose card is gone
  EXPECT_EQ(report.unchanged, 2u);
  contents = Contents(Folder());
  EXPECT_EQ(contents.count("Bob"), 0u);
  EXPECT_EQ(contents.count("Cy"), 1u);
}

TEST_F(VCardTest, AUidOfAnotherFoldersContactMakesANewContactHere) {
  auto other = NewFolder("Other");
  auto theirs = AddContact("Theirs", "", other);
  ASSERT_EQ(Export(Path("other.vcf"), Version::k30, other).written, 1u);
  // Imports into the default folder, which has no mapping for that card's UID, so a contact is
  // created here.
  const auto report = Import(Path("other.vcf"));
  EXPECT_EQ(report.created, 1u);
  EXPECT_EQ(Contents(other).size(), 1u);  // left where it was
  EXPECT_EQ(Contents(Folder()).size(), 1u);
  // Here the new contact has the card's UID as its identity.
  EXPECT_FALSE(Get_LocalID(*M().ctx, FolderId(), theirs->EntryID()).empty());
}

TEST_F(VCardTest, AContactSavedBeforeItsIdentityWasRecordedIsFoundAgain) {
  Write("one.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc\r\nFN:Once\r\nEND:VCARD\r\n");
  ASSERT_EQ(Import(Path("one.vcf")).created, 1u);
  // As if the process had been killed between the save and the mapping write.
  const std::string id = Get_LocalID(*M().ctx, FolderId(), vcard::IdentityFromUid("abc"));
  ASSERT_FALSE(id.empty());
  // Removes only the mapping; the contact itself stays in the folder.
  Remove_CorrID(*M().ctx, FolderId(), id);
  // The card's identity is found on the existing contact anyway. Nothing new is made, and the
  // mapping comes back with the same local id.
  const auto report = Import(Path("one.vcf"));
  EXPECT_EQ(report.created, 0u);
  EXPECT_EQ(report.unchanged, 1u);
  EXPECT_EQ(Get_LocalID(*M().ctx, FolderId(), vcard::IdentityFromUid("abc")), id);
}

TEST_F(VCardTest, CardsWithoutUidGetTheSameIdentityEachTime) {
  Write("nouid.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:No Uid\r\nEMAIL:n@example.org\r\nEND:VCARD\r\n");
  // The second import of the same card without a UID is matched rather than created, and the
  // folder still holds one contact.
  EXPECT_EQ(Import(Path("nouid.vcf")).created, 1u);
  EXPECT_EQ(Import(Path("nouid.vcf")).unchanged, 1u);
  EXPECT_EQ(Contents(Folder()).size(), 1u);
}

TEST_F(VCardTest, VdirExportRewritesOnlyChangedCardsAndRemovesWhatLeft) {
  auto a = AddContact("A");
  auto b = AddContact("B");
  auto c = AddContact("C");
  const auto dir = Path("vdir");
  ASSERT_EQ(Export(dir).written, 3u);
  // A file not ending in .vcf; the last checks show it survives the export.
  Write("vdir/displayname", "Team");  // vdirsyncer's metadata stays
  // Reads the inode of a contact's file. A file left alone keeps its inode, while one replaced by
  // a new file gets a new one. A failed stat records a failure and returns the zeroed st_ino.
  const auto inode = [&](const std::shared_ptr<host::ContactItem>& x) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / (x->EntryID() + ".vcf")).c_str(), &st), 0);
    return st.st_ino;
  };
  const auto aInode = inode(a);
  const auto bInode = inode(b);
  Set(b, {{"JobTitle", "Chief"}});
  // Taken while c still exists, to check afterwards that its file is gone.
  const std::string cFile = (dir / (c->EntryID() + ".vcf")).string();
  {
    host::PersonScope person(*M().app);
    c->Delete();
  }
  // One card written for B, one unchanged for A, and one file removed for C.
  const auto report = Export(dir);
  EXPECT_EQ(report.written, 1u);
  EXPECT_EQ(report.unchanged, 1u);
  EXPECT_EQ(report.removed, 1u);
  EXPECT_EQ(inode(a), aInode);
  // B's file must have been replaced by a new file, not overwritten in place, for its inode to
  // differ.
  EXPECT_NE(inode(b), bInode);
  EXPECT_FALSE(std::filesystem::exists(cFile));
  EXPECT_TRUE(std::filesystem::exists(dir / "displayname"));
  // JobTitle is exported as TITLE.
  EXPECT_THAT(platform::ReadTextFile(dir / (b->EntryID() + ".vcf")), HasSubstr("TITLE:Chief"));
}

TEST_F(VCardTest, AVdirOfOtherCardsIsNotMirroredOverUnlessReplaced) {
  AddContact("Ours");
  std::filesystem::create_directories(Path("book"));
  Write("book/theirs.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:t\r\nFN:Theirs\r\nEND:VCARD\r\n");
  // The directory holds a card that is not this folder's export, so the export throws and leaves
  // that card in place.
  EXPECT_THROW(Export(Path("book")), VCardError);
  EXPECT_TRUE(std::filesystem::exists(Path("book/theirs.vcf")));
  // Another folder's copy is not this folder's either.
  auto other = NewFolder("Other");
  AddContact("Elsewhere", "", other);
  ASSERT_EQ(Export(Path("other-copy"), Version::k30, other).written, 1u);
  // A vdir exported from another folder is refused the same way.
  EXPECT_THROW(Export(Path("other-copy")), VCardError);
  // Asked for, the vdir becomes this folder's copy; from then on it mirrors.
  const auto report = ExportVCards(*M().ctx, Folder(), Path("book"), Version::k30, {}, true);
  EXPECT_EQ(report.written, 1u);
  EXPECT_EQ(report.removed, 1u);
  // From then on, a plain export finds its own card unchanged.
  EXPECT_EQ(Export(Path("book")).unchanged, 1u);
}

TEST_F(VCardTest, ExportUsesTheSharedIdentity) {
  auto arrived = AddContact("Arrived");
  const std::string corr = "0000000011112222333344445555666677778888AAAABBBB";
  // Records a shared identity for the contact in this folder.
  Set_CorrID(*M().ctx, FolderId(), arrived->EntryID(), corr);
  ASSERT_EQ(Export(Path("shared.vcf"), Version::k40).written, 1u);
  const std::string text = platform::ReadTextFile(Path("shared.vcf"));
  // The UID is that identity exactly, ending with CRLF.
  EXPECT_THAT(text, HasSubstr("UID:" + corr + "\r\n"));
  // rfind at position 0 returning 0 is a starts-with test, so the file opens with BEGIN and
  // VERSION 4.0.
  EXPECT_EQ(text.rfind("BEGIN:VCARD\r\nVERSION:4.0\r\n", 0), 0u);
}

TEST_F(VCardTest, AnIdentityThatIsNoFileNameStaysInsideTheVdir) {
  // Identities arrive with update mails and may hold anything.
  auto arrived = AddContact("Arrived");
  // Resolved as a path from deep/vdir, the leading "../../escaped" would point at
  // Scratch()/escaped, the directory checked below.
  Set_CorrID(*M().ctx, FolderId(), arrived->EntryID(), "../../escaped/../../../../../../../../outside-file");
  const auto dir = Path("deep/vdir");
  ASSERT_EQ(Export(dir).written, 1u);
  const auto files = platform::FilesEndingWith(dir, ".vcf");
  ASSERT_EQ(files.size(), 1u);
  // The only card file lies directly in dir.
  EXPECT_EQ(files[0].parent_path(), dir);
  EXPECT_FALSE(std::filesystem::exists(Path("escaped")));
  // Its file is kept by the next export, and the card still carries the identity.
  EXPECT_EQ(Export(dir).unchanged, 1u);
  // The UID keeps the identity's raw text, even though the file name does not.
  EXPECT_THAT(platform::ReadTextFile(files[0]), HasSubstr("UID:../../escaped/"));
}

TEST_F(VCardTest, PathsThatCannotBeUsedAreRefusedAndChangeNothing) {
  // A file that does not exist; the next line tries a directory that does not exist.
  EXPECT_THROW(Import(Path("missing.vcf")), VCardError);
  EXPECT_THROW(Import(Path("missing-dir")), VCardError);
  Write("plain", "x");
  // An existing file that holds no cards is refused as an export target.
  EXPECT_THROW(Export(Path("plain")), VCardError);
  auto mail = M().DefaultFolder(host::kFolderInbox);
  // Importing into the mail inbox, which is not a contacts folder, is refused.
  EXPECT_THROW(Import(Path("plain"), mail), VCardError);
  // After all the refusals, the default folder holds no contacts.
  EXPECT_TRUE(Contents(Folder()).empty());
}

}  // namespace
}  // namespace plexisync
