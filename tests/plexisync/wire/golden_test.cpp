// The update-mail text against the files in tests/data/wire/, which were
// written by hand from the format's description (not by our writer): the
// writer must produce them byte for byte and the reader must take them
// apart as the description says. A change of the format shows up as a
// changed file there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/update_mail_fixture.hpp"
#include "plexisync/wire/contact_record.hpp"
#include "plexisync/wire/path_line.hpp"
#include "plexisync/wire/update_text.hpp"

namespace plexisync::testing {
namespace {

using platform::DateTime;

// Reads the file in binary mode so its CR LF line ends reach the byte comparison unchanged. If the
// file cannot be opened, EXPECT_TRUE fails with the path, the result is an empty string, and the
// comparison that follows fails too.
std::string Golden(const std::string& name) {
  const auto path = std::filesystem::path(PLEXISYNC_SOURCE_DIR) / "tests" / "data" / "wire" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CorrIDs the golden files carry.
constexpr const char* kAda = "00000000C0FFEE00C0FFEE00C0FFEE00C0FFEE0000000A01";
// Each CorrID is 48 characters, the length DeletedCorrIds takes from a deleted line, so the same
// values can appear both on records and on deleted lines.
constexpr const char* kCharles = "00000000C0FFEE00C0FFEE00C0FFEE00C0FFEE0000000B02";
constexpr const char* kZemyna = "00000000C0FFEE00C0FFEE00C0FFEE00C0FFEE0000000C03";
// kGone1 and kGone2 belong to no saved contact. The send test registers them as sent entries that
// are gone, so they come out as deleted lines.
constexpr const char* kGone1 = "00000000C0FFEE00C0FFEE00C0FFEE00C0FFEE0000000D04";
constexpr const char* kGone2 = "00000000C0FFEE00C0FFEE00C0FFEE00C0FFEE0000000E05";
// The body has CR LF breaks and an empty line inside it. The reader must keep these in the body,
// while a field value is cut at its first break.
constexpr const char* kCharlesBody =
    "Difference engine, first part.\r\nAnalytical engine next.\r\n\r\nCall after 5 PM";

// Saved sets the fixture clock before Save, which fixes the time on the record's time line and
// keeps the writer's output the same on every run.
class WireGoldenTest : public UpdateMailTest {
 protected:
  // A contact of the folder "Friends" saved at `when` with these values.
  std::shared_ptr<host::ContactItem> Saved(const DateTime& when,
                                           const std::vector<std::pair<std::string, host::Variant>>& values,
                                           const std::string& body) {
    // Without this, the saved time would be the real time and no golden file could match.
    // RecordLastModified later reads Ada's 9:00:00 back from the file.
    Clock().Set(when);
    host::PersonScope person(*M().app);
    auto c = std::dynamic_pointer_cast<host::ContactItem>(Folder()->Items()->Add(host::kContactItem));
    for (const auto& [property, value] : values) c->SetProperty(property, value);
    c->SetBody(body);
    c->Save();
    return c;
  }
  std::shared_ptr<host::ContactItem> Ada() {
    // Ada has only names and one SMTP address, with an empty body. She is used for both
    // new_contact.record and no_comments.record.
    return Saved(Date(2026, 6, 15, 9, 0, 0),
                 {{"FullName", std::string("Ada Lovelace")},
                  {"FirstName", std::string("Ada")},
                  {"LastName", std::string("Lovelace")},
                  {"Email1Address", std::string("ada@example.org")},
                  {"Email1AddressType", std::string("SMTP")}},
                 "");
  }
  std::shared_ptr<host::ContactItem> Charles() {
    // Charles covers multi-line text, a date, an integer and a boolean value, so the golden file
    // fixes how each of these is written.
    return Saved(Date(2026, 6, 15, 9, 5, 30),
                 {{"FullName", std::string("Charles Babbage")},
                  {"FirstName", std::string("Charles")},
                  {"LastName", std::string("Babbage")},
                  {"JobTitle", std::string("Analyst")},
                  {"BusinessAddress", std::string("12 Engine Row\r\nMarylebone\r\nLondon")},
                  {"BusinessAddressStreet", std::string("12 Engine Row\r\nMarylebone")},
                  {"BusinessAddressCity", std::string("London")},
                  {"BusinessAddressCountry", std::string("United Kingdom")},
                  {"Birthday", Date(1791, 12, 26)},
                  {"Gender", std::int32_t{2}},
                  {"Journal", true}},
                 // Blanks around the body are not written.
                 std::string("  ") + kCharlesBody + "  ");
  }
  std::shared_ptr<host::ContactItem> Zemyna() {
    // Names, company, city, nickname and body carry letters with diacritics, CJK characters and an
    // emoji. Both the writer and the reader must pass them through byte for byte.
    return Saved(Date(2026, 6, 15, 14, 45, 0),
                 {{"FullName", std::string("Žemyna Ąžuolaitė")},
                  {"FirstName", std::string("Žemyna")},
                  {"LastName", std::string("Ąžuolaitė")},
                  {"CompanyName", std::string("Ōsaka Trading 株式会社")},
                  {"HomeAddressCity", std::string("Kraków")},
                  {"NickName", std::string("Ž ☕")}},
                 "Café – naïve 🙂");
  }
  // Compares through VariantToText, so the expectations use its text forms, such as "True", "2"
  // and "12/26/1791".
  std::string Text(const std::shared_ptr<host::ContactItem>& c, const std::string& property) {
    host::PersonScope person(*M().app);
    return host::VariantToText(c->GetProperty(property));
  }
  // A new contact of the folder with the record read into it.
  std::shared_ptr<host::ContactItem> Read(const std::string& record, const std::string& keptBody = "kept") {
    host::PersonScope person(*M().app);
    auto c = std::dynamic_pointer_cast<host::ContactItem>(Folder()->Items()->Add(host::kContactItem));
    c->SetProperty("JobTitle", std::string("set before"));
    TextToContact(*M().ctx, record, c, keptBody);
    return c;
  }
};

TEST_F(WireGoldenTest, TheWriterWritesEachRecordByteForByte) {
  Owner();
  const struct {
    const char* file;
    std::function<std::shared_ptr<host::ContactItem>()> make;
    const char* corrId;
    bool dontSendBody;
  } cases[] = {
      {"new_contact.record", [this] { return Ada(); }, kAda, false},
      {"changed_contact.record", [this] { return Charles(); }, kCharles, false},
      {"non_ascii.record", [this] { return Zemyna(); }, kZemyna, false},
      {"no_comments.record", [this] { return Ada(); }, kAda, true},
  };
  // Each case saves a fresh contact, so Ada is saved twice. The only difference between her two
  // files is dontSendBody.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto contact = c.make();
    // The CorrID is passed in, so the record carries the golden ID. With dontSendBody set, the
    // body block is left out, which the reader later treats as "keep the existing body".
    EXPECT_EQ(ContactToText(*M().ctx, contact, c.corrId, c.dontSendBody), Golden(c.file));
  }
  // The writer must not log an error for any of the four contacts.
  EXPECT_EQ(M().ErrorLog(), "");
}

TEST_F(WireGoldenTest, TheReaderTakesEachRecordAsTheDescriptionSays) {
  Owner();
  const std::string ada = Golden("new_contact.record");
  EXPECT_EQ(RecordCorrId(ada), kAda);
  // The text past kRecordHeadLength starts at the time line. The time read from it equals the date
  // Ada() saves with, 2026-06-15 09:00:00.
  EXPECT_EQ(RecordLastModified(ada.substr(kRecordHeadLength), Date(2000, 1, 1)), Date(2026, 6, 15, 9, 0, 0));

  // From the time line on, as the receiving side hands the record over.
  auto a = Read(ada.substr(kRecordHeadLength));
  EXPECT_EQ(Text(a, "FullName"), "Ada Lovelace");
  EXPECT_EQ(Text(a, "Email1Address"), "ada@example.org");
  EXPECT_EQ(Text(a, "JobTitle"), "") << "an empty field clears the value";
  EXPECT_EQ(Text(a, "Body"), "") << "an empty body block is a body";
  // Ada's record has no Anniversary field, and the test expects the text 1/1/4501 for it.
  EXPECT_EQ(Text(a, "Anniversary"), "1/1/4501");

  // Here the whole file is passed, head included, unlike Ada's record, which is cut at
  // kRecordHeadLength.
  auto c = Read(Golden("changed_contact.record"));
  // Charles was saved with "12 Engine Row\r\nMarylebone\r\nLondon", but only the part before the
  // first CR LF comes back.
  EXPECT_EQ(Text(c, "BusinessAddress"), "12 Engine Row") << "a value ends at its first line break";
  EXPECT_EQ(Text(c, "BusinessAddressStreet"), "12 Engine Row");
  EXPECT_EQ(Text(c, "BusinessAddressCity"), "London");
  EXPECT_EQ(Text(c, "BusinessAddressCountry"), "United Kingdom");
  EXPECT_EQ(Text(c, "Body"), kCharlesBody) << "the body keeps its inner line breaks";
  EXPECT_EQ(Text(c, "Birthday"), "12/26/1791");
  EXPECT_EQ(Text(c, "Gender"), "2");
  EXPECT_EQ(Text(c, "Journal"), "True");
  // Charles never sets NoAging, and the test expects "False" after reading.
  EXPECT_EQ(Text(c, "NoAging"), "False");

  auto z = Read(Golden("non_ascii.record"));
  EXPECT_EQ(Text(z, "FullName"), "Žemyna Ąžuolaitė");
  EXPECT_EQ(Text(z, "CompanyName"), "Ōsaka Trading 株式会社");
  EXPECT_EQ(Text(z, "NickName"), "Ž ☕");
  EXPECT_EQ(Text(z, "Body"), "Café – naïve 🙂");

  // The kept body is a distinct text, so the test can tell it apart from a body the record
  // supplies.
  auto n = Read(Golden("no_comments.record"), "the member's own notes");
  EXPECT_EQ(Text(n, "FullName"), "Ada Lovelace");
  EXPECT_EQ(Text(n, "Body"), "the member's own notes") << "without a body block the kept body stays";
  EXPECT_EQ(M().ErrorLog(), "");
}

// The whole update mail as the send composes it: the path line, the
// recipients block in member order, the deleted lines in list order, then
// the records in folder order.
TEST_F(WireGoldenTest, TheSendComposesTheUpdateMailByteForByte) {
  auto& m = Owner();
  // Bob is added before Carol, and the recipients block must list them in that order.
  AddRecipient(std::string("Bob Brown"), "bob@example.org");
  AddRecipient(std::string("Carol Cole"), "carol@example.org");
  auto ada = Ada();
  auto charles = Charles();
  // Maps the saved contacts' entry IDs to the golden CorrIDs, so the composed records carry kAda
  // and kCharles.
  Set_CorrID(*m.ctx, FolderId(), ada->EntryID(), kAda);
  Set_CorrID(*m.ctx, FolderId(), charles->EntryID(), kCharles);
  // Two contacts that were sent before and are gone now.
  for (const auto& [local, corrId] : {std::pair{"GONE1", kGone1}, std::pair{"GONE2", kGone2}}) {
    // Each ID is put in the list with no contact in the folder, so the send writes it as a deleted
    // line, in list order GONE1 then GONE2.
    m.Reg().SetValue(ListKey(), local, std::string("1"), 1);
    Set_CorrID(*m.ctx, FolderId(), local, corrId);
  }

  CUpdateMail u(*m.ctx);
  auto mail = u.CreateUpdateMail(Folder());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->Subject(), kUpdateMailSubject);
  EXPECT_EQ(Body(mail), Golden("update_mail.pxs"));
  // Composing an update mail must not leave ImportMail set.
  EXPECT_FALSE(u.ImportMail());
  EXPECT_EQ(m.ErrorLog(), "");
}

TEST_F(WireGoldenTest, TheImportMailIsTheHeadAndItsMarker) {
  Owner();
  // The empty third argument means the head has no deleted lines. The import mail is this head
  // followed by its marker.
  const std::string head = UpdateHead(
      "Personal Folders$/$Contacts$/$Friends$/$:EndOfPath:",
      RecipientsBlock({{"bob@example.org", "Bob Brown"}, {"carol@example.org", "Carol Cole"}}), "");
  EXPECT_EQ(ImportMailText(head), Golden("import_mail.pxs"));
}

TEST_F(WireGoldenTest, TheReaderTakesTheMailsApart) {
  Owner();
  const std::string update = Golden("update_mail.pxs");
  // The records come back without their final CR LF, so each gets "\r\n" added before it is
  // compared with its record file.
  const UpdateTextParts parts = SplitUpdateText(update);
  ASSERT_EQ(parts.records.size(), 2u);
  EXPECT_EQ(std::string(parts.records[0]) + "\r\n", Golden("new_contact.record"));
  EXPECT_EQ(std::string(parts.records[1]) + "\r\n", Golden("changed_contact.record"));
  EXPECT_TRUE(parts.truncated.empty());
  // Deleted IDs are read from the head only, in the order the send wrote them.
  EXPECT_EQ(DeletedCorrIds(parts.head), (std::vector<std::string>{kGone1, kGone2}));
  bool found = false;
  const auto block = ReadRecipientsBlock(parts.head, found);
  ASSERT_TRUE(found);
  ASSERT_EQ(block.size(), 2u);
  EXPECT_EQ(block[0].address, "bob@example.org");
  EXPECT_EQ(block[0].name, "Bob Brown");
  EXPECT_EQ(block[1].address, "carol@example.org");
  EXPECT_EQ(block[1].name, "Carol Cole");
  EXPECT_EQ(Extract_Path(*M().ctx, update), "Personal Folders$/$Contacts$/$Friends$/$");
  // An update mail carries recipients, deleted lines and contacts, but no import marker.
  const UpdateBlocks blocks = BlocksOf(update);
  EXPECT_TRUE(blocks.recipients && blocks.deleted && blocks.contacts);
  EXPECT_FALSE(blocks.import);

  const std::string import = Golden("import_mail.pxs");
  const UpdateBlocks importBlocks = BlocksOf(import);
  EXPECT_TRUE(importBlocks.recipients && importBlocks.import);
  EXPECT_FALSE(importBlocks.deleted || importBlocks.contacts);
  // An import mail has no records, so the whole text is its head.
  EXPECT_EQ(SplitUpdateText(import).head, import);
  EXPECT_EQ(Extract_Path(*M().ctx, import), "Personal Folders$/$Contacts$/$Friends$/$");
  EXPECT_EQ(M().ErrorLog(), "");
}

}  // namespace
}  // namespace plexisync::testing
