// The vendor's server address and the add-in's user agent.
#include "plexisync/update/vendor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.hpp"

namespace plexisync {
namespace {

TEST(VendorAddress, ComesFromTheEnvironmentOrTheDefault) {
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "https://www.quorvane.example"},
      {"", "https://www.quorvane.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    // A nullptr value stands for an unset variable, as the "(unset)" label in the failure message
    // shows.
    platform::ScopedEnv vendor("PLEXISYNC_VENDOR_URL", c.value);
    EXPECT_EQ(VendorBaseAddress(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(VendorAddress, TheUserAgentNamesTheAddinAndItsVersion) {
  const std::string agent = WebUserAgent();
  // rfind from position 0 can only match at the start, so this checks the "Plexisync/" prefix; the
  // next line requires text after it.
  EXPECT_EQ(agent.rfind("Plexisync/", 0), 0u) << agent;
  EXPECT_GT(agent.size(), std::string("Plexisync/").size());
}

}  // namespace
}  // namespace plexisync
