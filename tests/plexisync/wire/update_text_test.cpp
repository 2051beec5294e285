// Taking an update mail's text apart: texts in the layout read as the plain
// searches read them; marker texts inside contact values neither cut records
// short nor count as deletions; a record without its end is not applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plexisync/wire/update_text.hpp"

namespace plexisync {
namespace {

// 48 characters, the length DeletedCorrIds takes from each deleted line.
const std::string kId1(48, 'A');
const std::string kId2(48, 'B');
const std::string kId3(48, 'C');

// Builds one record: a start-marker line with the ID, a FullName line, a ContactBody line and an
// end-marker line, each ending in CR LF. The body may contain marker texts of its own.
std::string Record(const std::string& id, const std::string& body = "") {
  return ":StartOfContact:" + id + "\r\nFullName:" + "Ann" + "\r\nContactBody:" + body + "\r\n:EndOfContact:\r\n";
}
// Drops the final CR LF, because SplitUpdateText gives records without it.
std::string WithoutLineEnd(const std::string& record) { return record.substr(0, record.size() - 2); }

// A path line, a one-recipient block and one deleted line for kId3. This is why every case built
// on it expects {kId3} as deletions.
const std::string kHead =
    "Personal Folders$/$Contacts$/$Team$/$:EndOfPath:\r\n:StartOfRecipients:\r\n"
    ":StartOfRec:a@example.org:MidOfRec:Ann:EndOfRec:\r\n:EndOfRecipients:\r\n"
    ":StartOfDeleted:" + kId3 + "\r\n";

struct Case {
  const char* what;
  std::string text;
  std::string head;
  std::vector<std::string> records;
  std::string truncated;
  std::vector<std::string> deleted;
};

TEST(UpdateTextTest, SplitsTextsIntoHeadRecordsAndTruncatedRest) {
  // A body holding ":EndOfContact:\r\n" must not end its record there.
  const std::string inBody1 = Record(kId1, "see :EndOfContact:\r\n for details");
  // A body holding a deleted line for kId2 and a recipients marker adds no deletion, because
  // DeletedCorrIds reads only the head.
  const std::string inBody2 = Record(kId1, "copied:\r\n:StartOfDeleted:" + kId2 + "\r\n:StartOfRecipients:\r\n");
  // Even with an end marker and more text inside the value, this is still one record.
  const std::string endThenText = Record(kId1, "x\r\n:EndOfContact:\r\nnot a record");
  // The cases show that a record ends only at an end marker followed by the next record, an import
  // marker or the end of the text. With "garbage" after the end, the record has no end, so it and
  // everything after it go to truncated. Record(kId2).substr(0, 40) cuts inside the ID, since the
  // start marker takes 16 characters and the ID another 48. That rest is truncated while the first
  // record is still taken. An import marker after the last record closes it and appears in neither
  // the head nor the records.
  const Case cases[] = {
      {"only a head", kHead, kHead, {}, "", {kId3}},
      {"an empty text", "", "", {}, "", {}},
      {"a head and two records", kHead + Record(kId1) + Record(kId2), kHead,
       {WithoutLineEnd(Record(kId1)), WithoutLineEnd(Record(kId2))}, "", {kId3}},
      {"an import mail", kHead + ":IMPORTTOTHISFOLDER:", kHead + ":IMPORTTOTHISFOLDER:", {}, "", {kId3}},
      {"an import marker after the last record", kHead + Record(kId1) + ":IMPORTTOTHISFOLDER:", kHead,
       {WithoutLineEnd(Record(kId1))}, "", {kId3}},
      {"an end marker inside a value", kHead + inBody1 + Record(kId2), kHead,
       {WithoutLineEnd(inBody1), WithoutLineEnd(Record(kId2))}, "", {kId3}},
      {"an end marker and more text inside the last value", kHead + endThenText, kHead, {WithoutLineEnd(endThenText)},
       "", {kId3}},
      {"a deleted line and a recipients block inside a value", kHead + inBody2, kHead, {WithoutLineEnd(inBody2)}, "",
       {kId3}},
      {"a truncated last record", kHead + Record(kId1) + Record(kId2).substr(0, 40), kHead,
       {WithoutLineEnd(Record(kId1))}, Record(kId2).substr(0, 40), {kId3}},
      {"a record without its final line end", kHead + WithoutLineEnd(Record(kId1)), kHead, {},
       WithoutLineEnd(Record(kId1)), {kId3}},
      {"text after the last record's end", kHead + Record(kId1) + "garbage", kHead, {}, Record(kId1) + "garbage",
       {kId3}},
  };
  // Every case also checks the deletions read from the head, so marker texts inside records never
  // turn into deletions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdateTextParts parts = SplitUpdateText(c.text);
    EXPECT_EQ(parts.head, c.head);
    EXPECT_EQ(std::vector<std::string>(parts.records.begin(), parts.records.end()), c.records);
    EXPECT_EQ(parts.truncated, c.truncated);
    EXPECT_EQ(DeletedCorrIds(parts.head), c.deleted);
  }
}

// The first 48 characters after each start marker are taken. A shorter line is skipped, a longer
// one gives only its first 48, and the last line needs no CR LF. For example, kId2 cut to 47
// characters is skipped.
TEST(UpdateTextTest, DeletedLinesGiveTheir48CharacterIds) {
  const struct {
    const char* what;
    std::string head;
    std::vector<std::string> ids;
  } cases[] = {
      {"three lines in order", ":StartOfDeleted:" + kId1 + "\r\n:StartOfDeleted:" + kId2 + "\r\n:StartOfDeleted:" +
                                   kId3 + "\r\n",
       {kId1, kId2, kId3}},
      {"the last line without its line end", ":StartOfDeleted:" + kId1, {kId1}},
      {"a short line is left out", ":StartOfDeleted:short\r\n:StartOfDeleted:" + kId2 + "\r\n", {kId2}},
      {"a short line at the end", ":StartOfDeleted:" + kId1 + "\r\n:StartOfDeleted:" + kId2.substr(0, 47), {kId1}},
      {"a longer line gives its first 48", ":StartOfDeleted:" + kId1 + "XYZ\r\n", {kId1}},
      {"no deleted lines", "Folder$/$:EndOfPath:\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeletedCorrIds(c.head), c.ids);
  }
}

}  // namespace
}  // namespace plexisync
