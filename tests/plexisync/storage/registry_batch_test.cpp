// The accessor's reads of a whole key and its grouped writes: what they read
// and write is exactly what the single-value calls read and write.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/sqlite.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/storage/registry.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"

namespace plexisync {
namespace {

// Each test gets its own key store file in a scratch directory, and an accessor whose resolver
// reaches that store only for HKEY_CURRENT_USER; any other root resolves to nullptr.
class RegistryBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hive_ = platform::KeyStore::Open(dir_ / "registry.db");
    reg_ = std::make_unique<CRegistry>([this](std::int32_t root) -> platform::KeyStore* {
      return root == HKEY_CURRENT_USER ? hive_.get() : nullptr;
    });
    // Without Init the accessor stays on HKEY_CLASSES_ROOT, which the resolver maps to no store,
    // so every call below would find nothing.
    reg_->Init(HKEY_CURRENT_USER);
  }
  void TearDown() override {
    // Disarms any injected SQLite failure so one test's armed failure cannot carry over into the
    // next test.
    platform::sqlite::FailNthStep(0);
    reg_.reset();
    hive_.reset();
  }
  using Texts = std::vector<std::pair<std::string, std::string>>;
  platform::ScratchDir dir_{"regbatch"};
  std::unique_ptr<platform::KeyStore> hive_;
  std::unique_ptr<CRegistry> reg_;
};

TEST_F(RegistryBatchTest, WholeKeyTextsReadAsGetString) {
  platform::ScopedEnv var("PLEXISYNC_BATCH_VAR", "expanded");
  const char* key = "Software\\K";
  ASSERT_TRUE(reg_->SetValue(key, "plain", std::string("text"), 1));
  ASSERT_TRUE(reg_->SetValue(key, "empty", std::string(""), 1));
  ASSERT_TRUE(reg_->SetValue(key, "expand", std::string("%PLEXISYNC_BATCH_VAR%!"), 1));
  ASSERT_TRUE(reg_->SetValue(key, "number", std::int32_t{42}, 4));
  // Written past the accessor as text bytes with no trailing NUL, so the whole-key read is also
  // checked on data SetValue would not produce.
  ASSERT_TRUE(hive_->SetValue(key, "raw", platform::kRegSz, std::vector<std::uint8_t>{'n', 'o', 'n', 'u', 'l'}));
  const auto texts = reg_->GetAllValueTexts(key);
  // Every value comes back, the number included, each rendered exactly as GetString renders it.
  ASSERT_EQ(texts.size(), 5u);
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(text, reg_->GetString(key, name, "<default>")) << name;
  }
  // Entries keep write order, and a %...% reference is expanded just as GetString expands it.
  EXPECT_EQ(texts[2].second, "expanded!");
  EXPECT_TRUE(reg_->GetAllValueTexts("Software\\Missing").empty());
  // An accessor built from an empty resolver has no store, so it reads nothing rather than
  // failing.
  EXPECT_TRUE(CRegistry({}).GetAllValueTexts(key).empty());
}

TEST_F(RegistryBatchTest, GroupedWritesStoreTextsAsSetValueDoes) {
  // A plain text, a lone percent sign and a %...% pair: the cases that decide which type SetValue
  // stores.
  const Texts texts{{"a", "1"}, {"b", "50%"}, {"c", "%x%y"}};
  ASSERT_TRUE(reg_->SetTextValues("Software\\Set", texts));
  ASSERT_TRUE(reg_->ReplaceTextValues("Software\\Replace", texts));
  for (const char* key : {"Software\\Set", "Software\\Replace"}) {
    ASSERT_TRUE(reg_->SetValue("Software\\Single", "a", std::string("1"), 1));
    for (const auto& [name, text] : texts) {
      reg_->SetValue("Software\\Single", name, text, 1);
      // Both the stored type and the raw bytes must match the single-value write, not merely the
      // text read back.
      EXPECT_EQ(reg_->ValueType(key, name), reg_->ValueType("Software\\Single", name)) << key << name;
      EXPECT_EQ(hive_->QueryValue(key, name), hive_->QueryValue("Software\\Single", name)) << key << name;
    }
  }
  // A replace drops what is not listed; a set leaves it.
  ASSERT_TRUE(reg_->SetTextValues("Software\\Set", {{"d", "4"}}));
  ASSERT_TRUE(reg_->ReplaceTextValues("Software\\Replace", {{"d", "4"}}));
  EXPECT_EQ(reg_->GetAllValueNames("Software\\Set"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(reg_->GetAllValueNames("Software\\Replace"), (std::vector<std::string>{"d"}));
  // Refused as SetValue is refused; an empty key name raises as it does.
  EXPECT_FALSE(CRegistry({}).SetTextValues("Software\\Set", texts));
  EXPECT_FALSE(CRegistry({}).ReplaceTextValues("Software\\Set", texts));
  EXPECT_THROW(reg_->SetTextValues("", texts), AddinError);
  EXPECT_THROW(reg_->ReplaceTextValues("", texts), AddinError);
}

TEST_F(RegistryBatchTest, TransactKeepsAllOrNothing) {
  // An exception from the body passes out of Transact unchanged and undoes every write inside it,
  // including the subkey made by ReplaceTextValues.
  EXPECT_THROW(reg_->Transact([&] {
    reg_->SetValue("Software\\T", "a", std::string("1"), 1);
    reg_->ReplaceTextValues("Software\\T\\L", {{"x", "1"}});
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_FALSE(reg_->KeyExists("Software\\T"));
  // A failure of the key store inside is a component failure of the accessor.
  platform::sqlite::FailNthStep(4);
  EXPECT_THROW(reg_->Transact([&] {
    reg_->SetValue("Software\\T", "a", std::string("1"), 1);
    reg_->SetValue("Software\\T", "b", std::string("1"), 1);
    reg_->SetValue("Software\\T", "c", std::string("1"), 1);
  }),
               AddinError);
  platform::sqlite::FailNthStep(0);
  EXPECT_FALSE(reg_->KeyExists("Software\\T"));
  reg_->Transact([&] {
    reg_->SetValue("Software\\T", "a", std::string("1"), 1);
    reg_->SetTextValues("Software\\T", {{"b", "2"}});
  });
  EXPECT_EQ(reg_->GetAllValueNames("Software\\T"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace plexisync
