// The expansion of %NAME% references in texts.
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.hpp"

namespace platform {
namespace {

// After an unknown name its closing % is not reused as an opening one: "%UNKNOWN%A%" stays whole,
// while "%UNKNOWN%%A%" still expands the second name. "%home%" stays only because this lookup's
// map is case-sensitive.
TEST(ExpandEnvironmentStrings, ReplacesKnownNamesOnly) {
  // std::less<> lets find take the string_view name directly.
  const std::map<std::string, std::string, std::less<>> env = {
      {"HOME", "/home/u"}, {"A", "1"}, {"EMPTY", ""}, {"PCT", "%A%"}};
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"%HOME%\\bin", "/home/u\\bin"},
      {"x%A%y%A%z", "x1y1z"},
      {"%A%%A%", "11"},
      {"[%EMPTY%]", "[]"},
      {"%UNKNOWN%", "%UNKNOWN%"},
      {"%UNKNOWN%A%", "%UNKNOWN%A%"},
      {"%UNKNOWN%%A%", "%UNKNOWN%1"},
      {"100%", "100%"},
      {"%", "%"},
      {"%%", "%%"},
      {"50% of %A%", "50% of %A%"},  // " of " is an unknown name, then a lone "%"
      {"%A", "%A"},
      {"%PCT%", "%A%"},  // values are not expanded again
      {"%home%", "%home%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandEnvironmentStrings(c.in, lookup), c.out) << c.in;
  }
}

TEST(ExpandEnvironmentStrings, UsesTheProcessEnvironmentByDefault) {
  // The second ScopedEnv passes nullptr, and the expected output shows that name left unexpanded
  // while both are in scope.
  const ScopedEnv set("KEYSTORE_TEST_VAR", "C:\\Program Files");
  const ScopedEnv unset("KEYSTORE_TEST_UNSET", nullptr);
  EXPECT_EQ(ExpandEnvironmentStrings("%KEYSTORE_TEST_VAR%\\x"), "C:\\Program Files\\x");
  EXPECT_EQ(ExpandEnvironmentStrings("%KEYSTORE_TEST_UNSET%"), "%KEYSTORE_TEST_UNSET%");
  // Names holding a NUL or an '=' are left as written.
  EXPECT_EQ(ExpandEnvironmentStrings(std::string("%A\0B%", 5)), std::string("%A\0B%", 5));
  EXPECT_EQ(ExpandEnvironmentStrings("%A=B%"), "%A=B%");
}

}  // namespace
}  // namespace platform
