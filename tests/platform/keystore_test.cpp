/*
 * Tests KeyStore, a store of keys in a tree with named, typed values, kept in a hive file that
 * SQLite opens. The tests cover path spelling and case folding, the rules for creating and
 * deleting keys, enumeration order, persistence across reopening, several handles and processes on
 * one hive, refusal of damaged files, and writes that fail midway. The fixture opens one handle,
 * ks_, on hive.db in a fresh scratch directory for each test. Its helpers list keys and values by
 * asking EnumSubKey or EnumValue for increasing indexes until nullopt. Tests that fork close ks_
 * first, so that no SQLite connection is carried into a child.
 */
#include "platform/keystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/sqlite.hpp"
#include "support/child_process.hpp"
#include "support/scratch.hpp"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Copies the bytes of s one for one, so embedded NULs and multi-byte UTF-8 stay intact as value
// data.
std::vector<std::uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// dir_ is declared before ks_, so the scratch directory exists by the time ks_'s initializer calls
// OpenHive. Members are initialized in declaration order, so swapping the two would open the hive
// in a directory that does not exist yet.
class KeyStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path HiveFile() const { return dir_.Path() / "hive.db"; }
  std::unique_ptr<KeyStore> OpenHive() const { return KeyStore::Open(HiveFile()); }

  // Index out.size() is always the next one wanted, so the loop ends at the first index the store
  // reports as past the end. The names come back in the store's own enumeration order.
  std::vector<std::string> SubKeys(KeyStore& ks, std::string_view path) {
    std::vector<std::string> out;
    while (auto n = ks.EnumSubKey(path, out.size())) out.push_back(*n);
    return out;
  }
  std::vector<std::string> Values(KeyStore& ks, std::string_view path) {
    std::vector<std::string> out;
    while (auto n = ks.EnumValue(path, out.size())) out.push_back(*n);
    return out;
  }
  // A failed ASSERT here returns only from this helper, not from the calling test, which then goes
  // on with the value missing.
  void Set(std::string_view path, std::string_view name, std::string_view text) {
    ASSERT_TRUE(ks_->SetValue(path, name, kRegSz, B(text))) << path << " " << name;
  }
  // Returns the raw data bytes as a string, or nullopt when either the key or the value is absent;
  // the value's type is not checked.
  std::optional<std::string> Get(std::string_view path, std::string_view name) {
    auto v = ks_->QueryValue(path, name);
    if (!v) return std::nullopt;
    return std::string(v->data.begin(), v->data.end());
  }

  ScratchDir dir_{"keystore"};
  std::unique_ptr<KeyStore> ks_ = OpenHive();
};

// The root key is the empty path. It always exists, so CreateKey reports false for it, and
// DeleteKey rejects it as bad input rather than returning a result code. It can still hold values,
// including the default value whose name is "".
TEST_F(KeyStoreTest, RootKeyAlwaysExistsAndHoldsValues) {
  EXPECT_TRUE(ks_->KeyExists(""));
  EXPECT_FALSE(ks_->CreateKey(""));
  EXPECT_THROW(ks_->DeleteKey(""), KeyStoreInputError);
  Set("", "", "default of root");
  Set("", "Top", "t");
  EXPECT_EQ(Get("", ""), "default of root");
  EXPECT_EQ(Get("", "top"), "t");
  ASSERT_TRUE(ks_->CreateKey("Software"));
  EXPECT_THAT(SubKeys(*ks_, ""), ElementsAre("Software"));
  // The default value "" is listed first only because it was set first, since values enumerate in
  // creation order.
  EXPECT_THAT(Values(*ks_, ""), ElementsAre("", "Top"));
}

// A single trailing backslash is accepted, and every missing parent is created along the way.
// CreateKey returns true only when the last key in the path is new, so an existing key spelled in
// another case gives false.
TEST_F(KeyStoreTest, CreateKeyMakesParentsAndReportsCreation) {
  EXPECT_TRUE(ks_->CreateKey("Software\\Quorvane\\Plexisync\\default\\"));
  for (const char* p : {"Software", "Software\\Quorvane", "Software\\Quorvane\\Plexisync",
                        "Software\\Quorvane\\Plexisync\\default"}) {
    EXPECT_TRUE(ks_->KeyExists(p)) << p;
  }
  EXPECT_FALSE(ks_->CreateKey("Software\\Quorvane\\Plexisync\\default"));
  EXPECT_FALSE(ks_->CreateKey("SOFTWARE\\quorvane"));
  EXPECT_TRUE(ks_->CreateKey("Software\\Quorvane\\Other"));
  EXPECT_FALSE(ks_->KeyExists("Software\\Missing"));
}

// Every spelling differing only in ASCII case or one trailing backslash opens the same key. Value
// names also match without regard to case.
TEST_F(KeyStoreTest, PathSpellingsNameTheSameKey) {
  ASSERT_TRUE(ks_->CreateKey("Software\\Vendor"));
  Set("Software\\Vendor", "InstDir", "C:\\");
  for (const char* p : {"Software\\Vendor", "Software\\Vendor\\", "software\\VENDOR", "SOFTWARE\\vendor\\"}) {
    EXPECT_TRUE(ks_->KeyExists(p)) << p;
    EXPECT_EQ(Get(p, "instdir"), "C:\\") << p;
    EXPECT_THAT(Values(*ks_, p), ElementsAre("InstDir")) << p;
  }
  EXPECT_THAT(SubKeys(*ks_, "software\\"), ElementsAre("Vendor"));
}

// A key or value keeps the spelling it had when first created. Later calls in another case reach
// it but never rename it, and a new child can be added beneath it through any spelling of its
// parent.
TEST_F(KeyStoreTest, NamesKeepTheSpellingOfTheirCreation) {
  ASSERT_TRUE(ks_->CreateKey("Alpha\\Beta"));
  EXPECT_FALSE(ks_->CreateKey("ALPHA\\beta"));
  ASSERT_TRUE(ks_->CreateKey("alpha\\BETA\\Gamma"));
  EXPECT_THAT(SubKeys(*ks_, ""), ElementsAre("Alpha"));
  EXPECT_THAT(SubKeys(*ks_, "alpha"), ElementsAre("Beta"));
  EXPECT_THAT(SubKeys(*ks_, "ALPHA\\BETA"), ElementsAre("Gamma"));

  Set("Alpha", "MyValue", "1");
  Set("Alpha", "MYVALUE", "2");  // same value: data replaced, name kept
  EXPECT_THAT(Values(*ks_, "Alpha"), ElementsAre("MyValue"));
  EXPECT_EQ(Get("Alpha", "myvalue"), "2");
}

// Only A–Z and a–z fold. The two multi-byte names stay distinct values, and an embedded NUL is
// part of a name: "a\0b" matches "A\0B" but not "a".
TEST_F(KeyStoreTest, OnlyAsciiLettersFoldAndEveryByteCounts) {
  ASSERT_TRUE(ks_->CreateKey("K"));
  const std::string with_nul("a\0b", 3);
  Set("K", "\xc3\x84", "upper umlaut");  // "Ä"
  Set("K", "\xc3\xa4", "lower umlaut");  // "ä": a different name
  Set("K", "a", "plain");
  Set("K", with_nul, "with nul");
  EXPECT_EQ(Get("K", "\xc3\x84"), "upper umlaut");
  EXPECT_EQ(Get("K", "\xc3\xa4"), "lower umlaut");
  EXPECT_EQ(Get("K", "A"), "plain");
  EXPECT_EQ(Get("K", std::string("A\0B", 3)), "with nul");
  EXPECT_THAT(Values(*ks_, "K"), ElementsAre("\xc3\x84", "\xc3\xa4", "a", with_nul));

  // The key name is all seven bytes, so the prefix before the NUL names no key.
  ASSERT_TRUE(ks_->CreateKey(std::string("odd\0key", 7)));
  EXPECT_FALSE(ks_->KeyExists("odd"));
  EXPECT_TRUE(ks_->KeyExists(std::string("ODD\0KEY", 7)));
}

// The expected order compares names byte by byte with letters taken as lowercase. So "10" comes
// before "9" ('1' < '9'), and "_x" comes before "a" because '_' (0x5F) is below 'a' (0x61) even
// though it is above 'A'. "b" comes before "B2" because a prefix sorts first.
TEST_F(KeyStoreTest, SubKeysEnumerateAlphabeticallyIgnoringCase) {
  for (const char* k : {"b", "C", "aa", "Ab", "a", "_x", "B2", "10", "9"}) {
    ASSERT_TRUE(ks_->CreateKey(std::string("P\\") + k)) << k;
  }
  EXPECT_THAT(SubKeys(*ks_, "P"), ElementsAre("10", "9", "_x", "a", "aa", "Ab", "b", "B2", "C"));
  // Nine subkeys occupy indexes 0 to 8, so index 9 is the first past the end.
  EXPECT_EQ(ks_->EnumSubKey("P", 9), std::nullopt);
  EXPECT_EQ(ks_->EnumSubKey("P", 1000), std::nullopt);
  EXPECT_EQ(ks_->EnumSubKey("P", 4), "aa");  // any index, in any order
  EXPECT_EQ(ks_->EnumSubKey("P", 0), "10");
}

// Value order is creation order. An overwrite keeps the value's slot, while a value that is
// deleted and set again joins the end.
TEST_F(KeyStoreTest, ValuesEnumerateInCreationOrder) {
  ASSERT_TRUE(ks_->CreateKey("V"));
  for (const char* n : {"zeta", "Alpha", "mid", "beta"}) Set("V", n, "x");
  EXPECT_THAT(Values(*ks_, "V"), ElementsAre("zeta", "Alpha", "mid", "beta"));

  Set("V", "ALPHA", "rewritten");  // an overwrite keeps its place
  EXPECT_THAT(Values(*ks_, "V"), ElementsAre("zeta", "Alpha", "mid", "beta"));

  ASSERT_TRUE(ks_->DeleteValue("V", "Zeta"));  // re-created values go last
  Set("V", "Zeta", "again");
  EXPECT_THAT(Values(*ks_, "V"), ElementsAre("Alpha", "mid", "beta", "Zeta"));

  // After both deletions only Alpha and mid remain, so the new beta lands at index 2 and index 3
  // is past the end.
  ASSERT_TRUE(ks_->DeleteValue("V", "beta"));  // also after deleting the last one
  ASSERT_TRUE(ks_->DeleteValue("V", "zeta"));
  Set("V", "beta", "b");
  EXPECT_THAT(Values(*ks_, "V"), ElementsAre("Alpha", "mid", "beta"));
  EXPECT_EQ(ks_->EnumValue("V", 3), std::nullopt);
}

// DeleteKey removes only keys without subkeys. A key that still has children is left as it was,
// with its values, and the call reports kHasSubKeys. A missing key at any depth gives kNotFound
// rather than an error.
TEST_F(KeyStoreTest, DeleteKeyRemovesLeavesOnly) {
  ASSERT_TRUE(ks_->CreateKey("Root\\Leaf"));
  Set("Root", "kept", "1");
  Set("Root\\Leaf", "gone", "2");

  EXPECT_EQ(ks_->DeleteKey("Root"), DeleteKeyResult::kHasSubKeys);
  EXPECT_TRUE(ks_->KeyExists("Root"));
  EXPECT_EQ(Get("Root", "kept"), "1");

  EXPECT_EQ(ks_->DeleteKey("root\\LEAF\\"), DeleteKeyResult::kDeleted);
  EXPECT_FALSE(ks_->KeyExists("Root\\Leaf"));
  EXPECT_EQ(ks_->DeleteKey("Root\\Leaf"), DeleteKeyResult::kNotFound);
  EXPECT_EQ(ks_->DeleteKey("Nowhere\\Deep"), DeleteKeyResult::kNotFound);

  // The values went with the key: a new key of the same name starts empty.
  ASSERT_TRUE(ks_->CreateKey("Root\\Leaf"));
  EXPECT_EQ(Get("Root\\Leaf", "gone"), std::nullopt);
  EXPECT_THAT(Values(*ks_, "Root\\Leaf"), ElementsAre());

  EXPECT_EQ(ks_->DeleteKey("Root\\Leaf"), DeleteKeyResult::kDeleted);
  EXPECT_EQ(ks_->DeleteKey("Root"), DeleteKeyResult::kDeleted);
  EXPECT_THAT(SubKeys(*ks_, ""), ElementsAre());
}

// A well-formed path naming no key is not an error: reads give nullopt or 0 and writes give false.
// Only malformed input throws, as the later test shows.
TEST_F(KeyStoreTest, MissingKeysAndValuesAreNotErrors) {
  EXPECT_FALSE(ks_->SetValue("Missing", "v", kRegSz, B("x")));
  EXPECT_FALSE(ks_->KeyExists("Missing"));  // SetValue does not create keys
  EXPECT_EQ(ks_->QueryValue("Missing", "v"), std::nullopt);
  EXPECT_EQ(ks_->EnumSubKey("Missing", 0), std::nullopt);
  EXPECT_EQ(ks_->EnumValue("Missing", 0), std::nullopt);
  EXPECT_EQ(ks_->MaxValueNameLength("Missing"), 0u);
  EXPECT_FALSE(ks_->DeleteValue("Missing", "v"));
  EXPECT_EQ(ks_->FindValueByData("Missing", kRegSz, B("x")), std::nullopt);

  ASSERT_TRUE(ks_->CreateKey("Present"));
  EXPECT_EQ(ks_->QueryValue("Present", "v"), std::nullopt);
  EXPECT_EQ(ks_->QueryValue("Present", ""), std::nullopt);
  EXPECT_FALSE(ks_->DeleteValue("Present", "v"));
  EXPECT_EQ(ks_->MaxValueNameLength("Present"), 0u);
}

// Data is stored as opaque bytes, whatever the type code says. This covers trailing NULs, empty
// data, 200000 bytes and the type code 0xFFFFFFFF. Each case is read back through the writing
// handle and again through a fresh one.
TEST_F(KeyStoreTest, EveryValueTypeKeepsItsExactBytes) {
  std::vector<std::uint8_t> big(200000);
  // i * 7 is truncated to its low byte, so the large buffer holds every byte value instead of one
  // repeated byte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const struct {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {kRegSz, B(std::string("text\0", 5))},
      {kRegSz, B(std::string("\0", 1))},
      {kRegExpandSz, B(std::string("%PATH%\\bin\0", 11))},
      {kRegBinary, {0x00, 0xFF, 0x00, 0x9D, 0x9E}},
      {kRegBinary, {}},
      {kRegBinary, big},
      {kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {kRegDwordBigEndian, {0x12, 0x34, 0x56, 0x78}},
      {kRegMultiSz, B(std::string("one\0two\0\0", 9))},
      {kRegNone, {}},
      {0xFFFFFFFFu, {1, 2, 3}},
  };
  ASSERT_TRUE(ks_->CreateKey("Types"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(ks_->SetValue("Types", "v" + std::to_string(i), cases[i].type, cases[i].data));
  }
  auto check = [&](KeyStore& ks) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      auto v = ks.QueryValue("Types", "v" + std::to_string(i));
      ASSERT_TRUE(v) << i;
      EXPECT_EQ(v->type, cases[i].type) << i;
      EXPECT_EQ(v->data, cases[i].data) << i;
    }
  };
  check(*ks_);
  // The first handle is closed before reopening, so the second check reads what reached the file
  // rather than anything one handle might hold.
  ks_.reset();
  check(*OpenHive());

  // Rewriting changes type and bytes together.
  auto ks = OpenHive();
  ASSERT_TRUE(ks->SetValue("Types", "v0", kRegDword, std::vector<std::uint8_t>{1, 0, 0, 0}));
  auto v = ks->QueryValue("Types", "V0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, kRegDword);
  EXPECT_THAT(v->data, ElementsAre(1, 0, 0, 0));
}

// Keys, values, their order and deletions all survive closing and reopening. "a2" lists before "B"
// because subkey order ignores case.
TEST_F(KeyStoreTest, EverythingPersistsAcrossReopening) {
  ASSERT_TRUE(ks_->CreateKey("A\\B"));
  ASSERT_TRUE(ks_->CreateKey("A\\a2"));
  ASSERT_TRUE(ks_->CreateKey("Gone"));
  Set("A", "second", "2");
  Set("A", "First", "1");
  ASSERT_EQ(ks_->DeleteKey("Gone"), DeleteKeyResult::kDeleted);
  ks_.reset();

  auto ks = OpenHive();
  EXPECT_THAT(SubKeys(*ks, ""), ElementsAre("A"));
  EXPECT_THAT(SubKeys(*ks, "a"), ElementsAre("a2", "B"));
  EXPECT_THAT(Values(*ks, "A"), ElementsAre("second", "First"));
  EXPECT_EQ(ks->QueryValue("A", "first")->data, B("1"));
  // Order continues after reopening: a new value goes last.
  ASSERT_TRUE(ks->SetValue("A", "third", kRegSz, B("3")));
  EXPECT_THAT(Values(*ks, "A"), ElementsAre("second", "First", "third"));
}

// A handle opened with Sharing::kSoleUser can read, write and run FindFirstValue. Once it is
// closed, a normal handle and then a second sole-user handle both open the same file.
TEST_F(KeyStoreTest, ASoleUserHandleReadsWritesAndLeavesAFileOthersOpenAfterIt) {
  ks_.reset();
  {
    auto sole = KeyStore::Open(HiveFile(), KeyStore::Sharing::kSoleUser);
    ASSERT_TRUE(sole->CreateKey("A"));
    ASSERT_TRUE(sole->SetValue("A", "v", kRegSz, B("1")));
    EXPECT_EQ(sole->QueryValue("A", "v")->data, B("1"));
    const std::vector<std::vector<std::uint8_t>> forms{B("1")};
    // "v" is kRegSz with data "1", which is in forms, so it is the indexed match. The callback
    // that refuses everything plays no part, since no value of another type comes before it.
    EXPECT_EQ(sole->FindFirstValue("A", kRegSz, forms, [](const RegValue&) { return false; }), "v");
  }
  // Once it is closed, the file is everybody's again.
  auto shared = OpenHive();
  EXPECT_EQ(shared->QueryValue("A", "v")->data, B("1"));
  shared.reset();
  auto second = KeyStore::Open(HiveFile(), KeyStore::Sharing::kSoleUser);
  EXPECT_THAT(Values(*second, "A"), ElementsAre("v"));
}

// Each path is malformed in one way: a leading backslash, an empty component made by two
// backslashes in a row, or a component of 256 characters. long_utf8 is 256 two-byte characters, so
// the limit counts characters, not bytes. For the long inputs, `shown` is just a prefix, because
// the message cuts long input.
TEST_F(KeyStoreTest, MalformedPathsAreRefusedNamingTheInput) {
  const std::string long_name(256, 'k');
  const std::string long_utf8 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "\xc3\xa9";  // 256 characters "é"
    return s;
  }();
  const struct {
    std::string path;
    std::string shown;  // part of the message
  } cases[] = {
      {"\\", "\"\\\""},
      {"\\Software", "\"\\Software\""},
      {"Software\\\\Vendor", "\"Software\\\\Vendor\""},
      {"Software\\\\", "\"Software\\\\\""},
      {"Software\\" + long_name, "kkkkkkkk"},
      {long_utf8 + "\\x", "\xc3\xa9\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    // Every KeyStore operation that takes a path must reject these paths with KeyStoreInputError,
    // reads as well as writes.
    const std::vector<std::function<void()>> calls = {
        [&] { ks_->KeyExists(c.path); },
        [&] { ks_->CreateKey(c.path); },
        [&] { ks_->QueryValue(c.path, "v"); },
        [&] { ks_->SetValue(c.path, "v", kRegSz, B("x")); },
        [&] { ks_->EnumSubKey(c.path, 0); },
        [&] { ks_->EnumValue(c.path, 0); },
        [&] { ks_->MaxValueNameLength(c.path); },
        [&] { ks_->DeleteKey(c.path); },
        [&] { ks_->DeleteValue(c.path, "v"); },
        [&] { ks_->FindValueByData(c.path, kRegSz, B("x")); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
      try {
        calls[i]();
        // ADD_FAILURE rather than an ASSERT, so that the remaining calls and paths are still
        // tried.
        ADD_FAILURE() << "call " << i << " accepted the path";
      } catch (const KeyStoreInputError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.shown)) << "call " << i;
      }
    }
  }
  // Even for "Software\\\\Vendor", CreateKey must refuse the whole path before creating
  // "Software".
  EXPECT_THAT(SubKeys(*ks_, ""), ElementsAre());  // nothing was created
}

// 255 is the largest allowed key name, counted in characters. The 255 two-byte characters (510
// bytes) are accepted as one component, and the second path has two components of 255 characters
// each.
TEST_F(KeyStoreTest, NameLengthLimitsCountCharacters) {
  const std::string key255(255, 'k');
  std::string key255_utf8;
  for (int i = 0; i < 255; ++i) key255_utf8 += "\xc3\xa9";
  EXPECT_TRUE(ks_->CreateKey(key255));
  EXPECT_TRUE(ks_->CreateKey(key255_utf8 + "\\" + key255));

  const std::string value_max(KeyStore::kMaxValueNameLength, 'v');
  const std::string value_over(KeyStore::kMaxValueNameLength + 1, 'v');
  ASSERT_TRUE(ks_->SetValue(key255, value_max, kRegSz, B("x")));
  EXPECT_EQ(ks_->MaxValueNameLength(key255), KeyStore::kMaxValueNameLength);
  EXPECT_THROW(ks_->SetValue(key255, value_over, kRegSz, B("x")), KeyStoreInputError);
  EXPECT_THROW(ks_->QueryValue(key255, value_over), KeyStoreInputError);
  EXPECT_THROW(ks_->DeleteValue(key255, value_over), KeyStoreInputError);
  // The message checks run only if SetValue throws; the EXPECT_THROW above already fails the test
  // when it does not.
  try {
    ks_->SetValue(key255, value_over, kRegSz, B("x"));
  } catch (const KeyStoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr("value name \"vvvv"));
    EXPECT_LT(std::string_view(e.what()).size(), 300u);  // a long input is cut in the message
  }
}

// MaxValueNameLength counts characters of the longest value name. The default value "" counts 0,
// and the 8-byte name counts 4, so "abc" (3) is beaten by it and it in turn by "abcdefg" (7). Any
// spelling of the key path works.
TEST_F(KeyStoreTest, MaxValueNameLengthIsTheLongestNameInCharacters) {
  ASSERT_TRUE(ks_->CreateKey("M"));
  Set("M", "", "default");
  EXPECT_EQ(ks_->MaxValueNameLength("M"), 0u);
  Set("M", "abc", "x");
  Set("M", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "x");  // 4 characters, 8 bytes
  EXPECT_EQ(ks_->MaxValueNameLength("m"), 4u);
  Set("M", "abcdefg", "x");
  EXPECT_EQ(ks_->MaxValueNameLength("M\\"), 7u);
}

// Writes through a handle must show up in that handle's next enumeration, even after it has listed
// the key. Deleting v1 moves v2 to index 0 and leaves index 2 past the end, while the new subkey
// k0 sorts before k1.
TEST_F(KeyStoreTest, EnumerationSeesWritesThroughTheSameHandle) {
  ASSERT_TRUE(ks_->CreateKey("E\\k1"));
  Set("E", "v1", "1");
  Set("E", "v2", "2");
  ASSERT_EQ(ks_->EnumValue("E", 0), "v1");  // listing now cached
  ASSERT_EQ(ks_->EnumSubKey("E", 0), "k1");

  Set("E", "v3", "3");
  EXPECT_EQ(ks_->EnumValue("E", 2), "v3");
  ASSERT_TRUE(ks_->DeleteValue("E", "v1"));
  EXPECT_EQ(ks_->EnumValue("E", 0), "v2");
  EXPECT_EQ(ks_->EnumValue("E", 2), std::nullopt);

  ASSERT_TRUE(ks_->CreateKey("E\\k0"));
  EXPECT_EQ(ks_->EnumSubKey("E", 0), "k0");
  ASSERT_EQ(ks_->DeleteKey("E\\k0"), DeleteKeyResult::kDeleted);
  EXPECT_EQ(ks_->EnumSubKey("E", 0), "k1");
  EXPECT_EQ(ks_->EnumSubKey("E", 1), std::nullopt);
}

// A second handle on the same file must see the first handle's writes, including in a listing it
// has already walked partway. The reverse must hold too. MaxValueNameLength is 5 here because
// "three" is the longest name left.
TEST_F(KeyStoreTest, SecondHandleSeesChangesEvenInACachedListing) {
  auto other = OpenHive();
  ASSERT_TRUE(ks_->CreateKey("Shared\\b"));
  Set("Shared", "one", "1");
  Set("Shared", "two", "2");

  EXPECT_TRUE(other->KeyExists("shared\\B"));
  EXPECT_EQ(other->QueryValue("Shared", "TWO")->data, B("2"));
  ASSERT_EQ(other->EnumValue("Shared", 0), "one");
  ASSERT_EQ(other->EnumSubKey("Shared", 0), "b");

  // Writes through the first handle while the second is mid-walk.
  ASSERT_TRUE(ks_->DeleteValue("Shared", "one"));
  Set("Shared", "three", "3");
  ASSERT_TRUE(ks_->CreateKey("Shared\\a"));
  EXPECT_EQ(other->EnumValue("Shared", 0), "two");
  EXPECT_EQ(other->EnumValue("Shared", 1), "three");
  EXPECT_EQ(other->EnumValue("Shared", 2), std::nullopt);
  EXPECT_EQ(other->EnumSubKey("Shared", 0), "a");
  EXPECT_EQ(other->EnumSubKey("Shared", 1), "b");
  EXPECT_EQ(other->MaxValueNameLength("Shared"), 5u);

  // And the other way round.
  ASSERT_TRUE(other->SetValue("Shared", "four", kRegSz, B("4")));
  EXPECT_THAT(Values(*ks_, "Shared"), ElementsAre("two", "three", "four"));
  ASSERT_EQ(other->DeleteKey("Shared\\a"), DeleteKeyResult::kDeleted);
  EXPECT_THAT(SubKeys(*ks_, "Shared"), ElementsAre("b"));
}

// FindValueByData returns the first value in enumeration order whose type and bytes both match
// exactly. Data is not case-folded, and empty data matches only an empty value of the same type.
TEST_F(KeyStoreTest, FindValueByDataGivesTheFirstInEnumerationOrder) {
  ASSERT_TRUE(ks_->CreateKey("Map"));
  Set("Map", "z-late", "other");
  Set("Map", "m-first", "corr");
  Set("Map", "a-second", "corr");
  ASSERT_TRUE(ks_->SetValue("Map", "binary", kRegBinary, B("corr")));
  ASSERT_TRUE(ks_->SetValue("Map", "empty", kRegBinary, {}));

  EXPECT_EQ(ks_->FindValueByData("map", kRegSz, B("corr")), "m-first");
  EXPECT_EQ(ks_->FindValueByData("Map", kRegBinary, B("corr")), "binary");  // type must match
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("cor")), std::nullopt);   // bytes must match
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("CORR")), std::nullopt);  // data is not folded
  EXPECT_EQ(ks_->FindValueByData("Map", kRegBinary, {}), "empty");
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, {}), std::nullopt);

  Set("Map", "m-first", "corr");  // an overwrite keeps the place
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("corr")), "m-first");
  // After the delete and re-set, the order is z-late, a-second, binary, empty, m-first, so
  // a-second is now the first match. Once a-second's data changes, m-first is the only match left.
  ASSERT_TRUE(ks_->DeleteValue("Map", "m-first"));  // a re-created value goes last
  Set("Map", "m-first", "corr");
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("corr")), "a-second");
  Set("Map", "a-second", "changed");
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("corr")), "m-first");

  // Only the key's own values are searched.
  ASSERT_TRUE(ks_->CreateKey("Map\\Child"));
  Set("Map\\Child", "inner", "child-only");
  EXPECT_EQ(ks_->FindValueByData("Map", kRegSz, B("child-only")), std::nullopt);
}

// Open throws KeyStoreError naming the path both for a file that is not a hive and for a folder
// that does not exist. In neither case does it create anything.
TEST_F(KeyStoreTest, OpeningSomethingThatIsNoHiveFails) {
  const auto junk = dir_.Path() / "junk.db";
  std::ofstream(junk) << std::string(4096, 'x');
  try {
    KeyStore::Open(junk);
    ADD_FAILURE() << "opened a file that is not a hive";
  } catch (const KeyStoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr(junk.string()));
  }
  const auto nowhere = dir_.Path() / "missing" / "hive.db";
  try {
    KeyStore::Open(nowhere);
    ADD_FAILURE() << "opened a hive in a missing folder";
  } catch (const KeyStoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr(nowhere.string()));
  }
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A hive file that is there but cannot be read whole is damage: it is
// refused on opening with one line naming it, never taken for a new, empty
// hive, and left as it was.
TEST_F(KeyStoreTest, AnExistingHiveThatCannotBeReadWholeIsRefusedAsDamaged) {
  // A hive of some pages, closed.
  ASSERT_TRUE(ks_->CreateKey("Software\\Many"));
  // 400 values of 60 bytes push the hive past several pages, as the size check below confirms.
  // That way "cut-in-half" and the overwritten range fall inside real data.
  for (int i = 0; i < 400; ++i) Set("Software\\Many", "value-" + std::to_string(i), std::string(60, 'v'));
  ks_.reset();
  const std::string hive = FileBytes(HiveFile());
  ASSERT_GT(hive.size(), 10u * 1024);
  // Builds an ordinary SQLite database from the given SQL by calling the library directly and
  // returns its bytes. The file is deleted afterward so it does not show up in the directory
  // listings compared below.
  auto raw = [&](const char* sql) {
    const auto file = dir_.Path() / "raw.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string bytes = FileBytes(file);
    std::filesystem::remove(file);
    return bytes;
  };
  std::string overwritten = hive;
  // Only bytes from 4 KiB to 6 KiB are replaced, so the start of the file still reads as a
  // database and the damage lies in later pages.
  for (std::size_t i = 4 * 1024; i < 6 * 1024; ++i) overwritten[i] = static_cast<char>(i * 7919 % 251);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero-bytes", ""},
      {"database-without-tables", raw("PRAGMA journal_mode=WAL; CREATE TABLE t(x); DROP TABLE t;")},
      {"pages-overwritten", overwritten},
      {"cut-in-half", hive.substr(0, hive.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_.Path() / (std::string(c.name) + ".db");
    std::ofstream(file, std::ios::binary) << c.bytes;
    // The listing before the attempt shows that a refused Open leaves no journal or log file
    // behind.
    const auto before = dir_.Listing();
    try {
      KeyStore::Open(file);
      ADD_FAILURE() << "opened as a hive";
    } catch (const KeyStoreError& e) {
      // The message must name the file in one fixed sentence and stay on a single line.
      EXPECT_THAT(e.what(), HasSubstr("The key store " + file.string() + " is damaged and cannot be read: "));
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    // Open must neither repair nor initialize a damaged file; its bytes stay exactly as written.
    EXPECT_TRUE(FileBytes(file) == c.bytes) << "the file was changed";
    EXPECT_EQ(dir_.Listing(), before) << "files were left beside it";
  }
}

// New hives are made whole under another name and then put in place: no
// file of another name is left behind, the hive is in log (WAL) mode from
// the start, and processes creating the same hive at once all end up using
// the one that came first.
//
// The hive's own log (-wal and -shm) may still be beside it when they are
// done: SQLite removes it only for a connection that can lock the file for
// itself, and two processes closing at the same moment each still hold
// their shared lock while the other asks. Closing the next open, alone,
// removes it.
TEST_F(KeyStoreTest, ProcessesCreatingOneHiveAtOnceShareTheFirstOne) {
  // All four children open new.db, which does not exist yet, at nearly the same moment. The check
  // below on the number of values shows whether every process wrote into one and the same hive.
  ks_.reset();  // no connection may be carried across fork()
  const auto file = dir_.Path() / "new.db";
  constexpr int kProcesses = 4;
  Pipe gate;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ForkChild([&] {
      // Each child drops its inherited copy of the write end, so only the parent's copy keeps the
      // gate shut.
      gate.CloseWrite();
      gate.Receive();  // all start when the gate closes
      auto ks = KeyStore::Open(file);
      // Exit code 3 tells a SetValue that returned false apart from a crash or a failed assertion.
      return ks->SetValue("", "by-" + std::to_string(i), kRegSz, B("x")) ? 0 : 3;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  // Closing the parent's write end opens the gate for all waiting children at once.
  gate.CloseRead();
  gate.CloseWrite();
  for (pid_t pid : children) {
    const int status = WaitChild(pid);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
  }
  // The hive's own -wal and -shm files may remain, as the comment above explains. No other file,
  // such as a temporary one, may remain.
  auto names = dir_.Listing();
  names.erase("new.db-wal");
  names.erase("new.db-shm");
  EXPECT_EQ(names, (std::set<std::string>{"hive.db", "new.db"}));
  const std::string head = FileBytes(file).substr(0, 20);
  ASSERT_EQ(head.size(), 20u);
  // Byte 18 of the SQLite file header holds the file-format write version, which is 2 for a
  // database in WAL mode.
  EXPECT_EQ(head[18], 2) << "not in log mode";
  {
    auto ks = KeyStore::Open(file);
    // Four values, one named by each process, mean no process replaced a hive that another had
    // already created and written.
    EXPECT_EQ(Values(*ks, "").size(), static_cast<std::size_t>(kProcesses));
  }
  // This lone connection can lock the file for itself on close, so the -wal and -shm files must
  // now be gone.
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"hive.db", "new.db"})) << "the last connection left its log";
}

// Parent and child write the same key at the same time through separate connections. The child
// makes subkeys child0 to child6 and the parent parent0 to parent4, giving 12, plus 300 values
// each.
TEST_F(KeyStoreTest, TwoProcessesWriteOneHiveWithoutLosingAnything) {
  ASSERT_TRUE(ks_->CreateKey("Both"));
  constexpr int kEach = 300;
  // No connection may be carried across fork(): close, fork, reopen.
  ks_.reset();
  const pid_t pid = ForkChild([&] {
    int rc = 0;
    auto mine = OpenHive();
    for (int i = 0; i < kEach; ++i) {
      // CreateKey's result is ignored because i % 7 repeats, and a key that already exists returns
      // false.
      mine->CreateKey("Both\\child" + std::to_string(i % 7));
      if (!mine->SetValue("Both", "child-" + std::to_string(i), kRegSz, B("c"))) rc = 3;
    }
    return rc;
  });
  ASSERT_GE(pid, 0);
  ks_ = OpenHive();
  for (int i = 0; i < kEach; ++i) {
    ks_->CreateKey("Both\\parent" + std::to_string(i % 5));
    ASSERT_TRUE(ks_->SetValue("Both", "parent-" + std::to_string(i), kRegSz, B("p")));
  }
  const int status = WaitChild(pid);
  ASSERT_TRUE(ExitedWith(status, 0)) << status;

  EXPECT_EQ(Values(*ks_, "Both").size(), 2u * kEach);
  EXPECT_EQ(SubKeys(*ks_, "Both").size(), 12u);
  EXPECT_EQ(Get("Both", "child-299"), "c");
  EXPECT_EQ(Get("Both", "parent-299"), "p");
}

// std::abort ends the child without running destructors, so the hive is never closed. All 50
// values must still be there, which means each SetValue had committed by the time it returned.
TEST_F(KeyStoreTest, CommittedWritesSurviveACrash) {
  ks_.reset();  // no connection may be carried across fork()
  const int status = RunInChild([&]() -> int {
    auto ks = OpenHive();
    ks->CreateKey("Crash");
    for (int i = 0; i < 50; ++i) ks->SetValue("Crash", "v" + std::to_string(i), kRegSz, B("x"));
    std::abort();  // no orderly close, no checkpoint
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  auto ks = OpenHive();
  EXPECT_EQ(Values(*ks, "Crash").size(), 50u);
  EXPECT_EQ(ks->QueryValue("Crash", "v49")->data, B("x"));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// FindFirstValue seeks a value of the given type whose data is one of forms. Values of other types
// met before that match are passed to the callback in enumeration order, and the first one the
// callback accepts wins. Here the order is before (kRegExpandSz), plain (kRegSz "corr"), after
// (kRegBinary). With a callback that refuses, only "before" is visited and "plain" is returned;
// with one that accepts, "before" is returned.
TEST_F(KeyStoreTest, FindFirstValueVisitsOnlyOtherTypesBeforeTheIndexedMatch) {
  ASSERT_TRUE(ks_->CreateKey("Map"));
  ASSERT_TRUE(ks_->SetValue("Map", "before", kRegExpandSz, B("x")));
  Set("Map", "plain", "corr");
  ASSERT_TRUE(ks_->SetValue("Map", "after", kRegBinary, B("corr")));
  const std::vector<std::vector<std::uint8_t>> forms{B("corr")};

  std::vector<std::uint32_t> visited;
  // Returns a callback that logs each visited value's type and gives the fixed answer `accept`.
  auto visit = [&](bool accept) {
    return [&visited, accept](const RegValue& v) {
      visited.push_back(v.type);
      return accept;
    };
  };
  // The indexed match wins unless a value of another type before it is accepted.
  EXPECT_EQ(ks_->FindFirstValue("Map", kRegSz, forms, visit(false)), "plain");
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{kRegExpandSz}));
  visited.clear();
  EXPECT_EQ(ks_->FindFirstValue("Map", kRegSz, forms, visit(true)), "before");
  // Without an indexed match every value of another type is a candidate, in order.
  visited.clear();
  const std::vector<std::vector<std::uint8_t>> none{B("nothing")};
  EXPECT_EQ(ks_->FindFirstValue("Map", kRegSz, none, visit(false)), std::nullopt);
  // With no indexed match, both other-type values are visited in order, and nothing is returned
  // since none is accepted.
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{kRegExpandSz, kRegBinary}));
  EXPECT_EQ(ks_->FindFirstValue("Missing", kRegSz, forms, visit(true)), std::nullopt);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// FindFirstValue against a walk over the key's values in enumeration order,
// over random keys with values of several types, overwrites, removals, and
// from none to three byte strings per look-up.
TEST_F(KeyStoreTest, FindFirstValueAgreesWithAWalkInEnumerationOrder) {
  // The fixed seed makes every run take the same 300 rounds. The data set includes "a" beside
  // "a\0" and "b" beside "b\0", plus an empty value, so matches must compare every byte.
  std::mt19937 random(97);
  const std::vector<std::vector<std::uint8_t>> datas = {B("a"), B(std::string("a\0", 2)), B("b"), B(""),
                                                        B(std::string("b\0", 2)), B("c")};
  const std::uint32_t types[] = {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword};
  ASSERT_TRUE(ks_->CreateKey("K"));
  ASSERT_TRUE(ks_->CreateKey("K\\Sub"));
  for (int round = 0; round < 300; ++round) {
    // Only 12 names exist, so later rounds often overwrite a value or try to delete one that is
    // already gone. Such a delete just returns false, and its result is ignored.
    const std::string name = "v" + std::to_string(random() % 12);
    if (random() % 5 == 0) {
      ks_->DeleteValue("K", name);
    } else {
      ASSERT_TRUE(ks_->SetValue("K", name, types[random() % std::size(types)], datas[random() % datas.size()]));
    }
    // Another key's values never count.
    ks_->SetValue("K\\Sub", name, kRegSz, datas[random() % datas.size()]);

    std::vector<std::vector<std::uint8_t>> forms;
    // From zero to three forms; with zero forms, only the callback can produce a result.
    const std::size_t count = random() % 4;
    for (std::size_t i = 0; i < count; ++i) forms.push_back(datas[random() % datas.size()]);
    const std::uint32_t type = types[random() % std::size(types)];
    const std::vector<std::uint8_t> accepted = datas[random() % datas.size()];
    std::vector<std::string> visited;
    auto other = [&](const RegValue& v) {
      visited.push_back(std::to_string(v.type));
      return v.data == accepted;
    };

    // Reference model: walk K's values in enumeration order. A value of the sought type ends the
    // walk only if its data is in forms, and it is never shown to the callback. Every other value
    // is recorded as a visit and ends the walk when its data equals `accepted`.
    std::optional<std::string> expected;
    std::vector<std::string> expectedVisits;
    for (const auto& n : Values(*ks_, "K")) {
      const auto v = ks_->QueryValue("K", n);
      ASSERT_TRUE(v);
      if (v->type == type) {
        if (std::find(forms.begin(), forms.end(), v->data) != forms.end()) {
          expected = n;
          break;
        }
        continue;
      }
      expectedVisits.push_back(std::to_string(v->type));
      if (v->data == accepted) {
        expected = n;
        break;
      }
    }
    // Both the result and the exact sequence of visited types must agree. The first round that
    // differs stops the test and is named.
    ASSERT_EQ(ks_->FindFirstValue("K", type, forms, other), expected) << "round " << round;
    ASSERT_EQ(visited, expectedVisits) << "round " << round;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A failure at any step of a write (the database refusing it midway) is a
// KeyStoreError, and the write leaves nothing behind: a deep CreateKey
// creates all of its keys or none.
TEST_F(KeyStoreTest, AWriteFailingAtAnyStepLeavesNothing) {
  // Each write runs once with no injected failure, to count the SQLite steps it takes. The hive is
  // then rebuilt, and the write runs again with step k made to fail, for every k from 1 to that
  // count. Each failing run must throw KeyStoreError and leave the state unchanged, as seen both
  // through the same handle and through a newly opened one.
  const struct {
    const char* name;
    std::function<void(KeyStore&)> write;
    std::function<void(KeyStore&)> expectUnchanged;
  } cases[] = {
      {"CreateKey", [](KeyStore& ks) { ks.CreateKey("A\\B\\C\\D"); },
       [](KeyStore& ks) { EXPECT_FALSE(ks.KeyExists("A\\B")); }},
      {"DeleteKey", [](KeyStore& ks) { ks.DeleteKey("Kept\\Leaf"); },
       [](KeyStore& ks) {
         EXPECT_TRUE(ks.KeyExists("Kept\\Leaf"));
         EXPECT_TRUE(ks.QueryValue("Kept\\Leaf", "v"));
       }},
      {"SetValue", [](KeyStore& ks) { ks.SetValue("Kept", "new", kRegSz, B("x")); },
       [](KeyStore& ks) { EXPECT_FALSE(ks.QueryValue("Kept", "new")); }},
  };
  ASSERT_TRUE(ks_->CreateKey("Kept\\Leaf"));
  Set("Kept\\Leaf", "v", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite::FailNthStep(0);
    c.write(*ks_);
    // This first run completed the write, which is why the hive is recreated below in its earlier
    // state.
    const std::uint64_t steps = sqlite::StepsCounted();
    // A fresh hive in the state before the write for the failing runs.
    ks_.reset();
    std::filesystem::remove(HiveFile());
    ks_ = OpenHive();
    ASSERT_TRUE(ks_->CreateKey("Kept\\Leaf"));
    Set("Kept\\Leaf", "v", "1");
    ASSERT_GE(steps, 1u);
    for (std::uint64_t k = 1; k <= steps; ++k) {
      sqlite::FailNthStep(k);
      try {
        c.write(*ks_);
        ADD_FAILURE() << "step " << k << ": no failure";
      } catch (const KeyStoreError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Key store failure")) << k;
        EXPECT_THAT(e.what(), HasSubstr(sqlite::kInjectedFailure)) << k;
      }
      // Injection is switched off again before the checks, so the checks' own reads cannot fail.
      sqlite::FailNthStep(0);
      c.expectUnchanged(*ks_);
      c.expectUnchanged(*OpenHive());
    }
  }
}

}  // namespace
}  // namespace platform
