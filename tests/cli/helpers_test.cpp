// The program's small pieces: property assignments and text shown on a
// terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/errors.hpp"
#include "cli/properties.hpp"
#include "cli/terminal_text.hpp"
#include "cli_fixture.hpp"
#include "host/contact_properties.hpp"

namespace cli::testing {
namespace {

using ::testing::HasSubstr;

// Each case gives an assignment's text, the schema name it must resolve to, and the value read by
// that property's type. FullName and Body are read as text, Gender as a whole number, Journal as a
// truth value, and Birthday and Anniversary as dates, with or without a time of day.
TEST(PropertyAssignmentTest, ValuesAreReadByTheirType) {
  const auto& schema = host::ContactSchema();
  struct Case {
    const char* text;
    const char* name;
    host::Variant value;
  };
  const std::vector<Case> cases = {
      {"FullName=Bob Brown", "FullName", std::string("Bob Brown")},
      {"fullname=a=b", "FullName", std::string("a=b")},  // names are matched without case; split at the first "="
      {"Body=", "Body", std::string()},
      {"Gender=2", "Gender", std::int32_t{2}},
      {"Journal=True", "Journal", true},
      {"Birthday=6/15/1990", "Birthday", platform::DateTime::FromParts(1990, 6, 15)},
      {"Anniversary=6/15/2026 3:04:05 PM", "Anniversary", platform::DateTime::FromParts(2026, 6, 15, 15, 4, 5)},
  };
  // Comparing the resolved definition's name, not the typed text, checks that "fullname" maps to
  // the schema's own spelling. Comparing whole Variants checks the held type too, so a Gender read
  // as the text "2" would not equal std::int32_t{2}.
  for (const auto& c : cases) {
    Assignment a = ParseAssignment(schema, c.text);
    EXPECT_EQ(a.def->name, c.name) << c.text;
    EXPECT_EQ(a.value, c.value) << c.text;
  }
}

// Each text must be refused with a CliError holding its reason. 99999999999 is well formed but
// beyond a 32-bit whole number, and a well-formed date is still refused for a read-only property.
TEST(PropertyAssignmentTest, BadAssignmentsAreRefusedWithTheReason) {
  const auto& schema = host::ContactSchema();
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"NoSuchThing=1", "unknown contact property: NoSuchThing"},
      {"=x", "missing property name"},
      {"FullName", "expected Property=Value"},
      {"Gender=two", "malformed value for Gender (a whole number)"},
      {"Gender=99999999999", "malformed value for Gender"},
      {"Birthday=1990-06-15", "malformed value for Birthday"},
      {"Journal=perhaps", "malformed value for Journal (True or False)"},
      {"LastModificationTime=6/15/2026", "read-only contact property: LastModificationTime"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseAssignment(schema, text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const CliError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message)) << text;
    }
  }
}

// Printable keeps newline and tab and puts one "?" for each other control character, including the
// two-byte one in the "csi" case. PrintableLine also turns newline and tab into spaces. Other
// multi-byte characters pass untouched, and a lead byte cut off at the end is kept as it is.
TEST(TerminalTextTest, ControlCharactersAreShownAsQuestionMarks) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, Printable, PrintableLine
      {"plain text", "plain text", "plain text"},
      {"two\nlines\tand tab", "two\nlines\tand tab", "two lines and tab"},
      {"\x1b[31mred\x1b[0m", "?[31mred?[0m", "?[31mred?[0m"},
      {"bell\x07 del\x7f cr\r", "bell? del? cr?", "bell? del? cr?"},
      {"csi \xC2\x9B" "2J", "csi ?2J", "csi ?2J"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xC2\xA0" "nbsp", "Gr\xC3\xBC\xC3\x9F" "e \xC2\xA0" "nbsp", "Gr\xC3\xBC\xC3\x9F" "e \xC2\xA0" "nbsp"},
      {"end \xC2", "end \xC2", "end \xC2"},
  };
  for (const auto& [text, printable, line] : cases) {
    EXPECT_EQ(Printable(text), printable);
    EXPECT_EQ(PrintableLine(text), line);
  }
}

}  // namespace
}  // namespace cli::testing
