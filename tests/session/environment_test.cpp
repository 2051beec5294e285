// Where the front ends find their profiles: names and paths, the home
// folder and the default profile from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session/environment.hpp"
#include "session/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"

namespace session::testing {
namespace {

TEST(EnvironmentTest, ProfileNamesAndPaths) {
  const std::filesystem::path home = "/data/px";
  EXPECT_EQ(ProfileDir("alice", home), home / "alice");
  EXPECT_EQ(ProfileDir("./alice", home), std::filesystem::path("./alice"));
  EXPECT_EQ(ProfileDir("/tmp/p/alice", home), std::filesystem::path("/tmp/p/alice"));
  for (const char* bad : {"", ".", ".."}) EXPECT_THROW(ProfileDir(bad, home), InputError) << bad;
  EXPECT_EQ(DefaultPostOffice(home), home / "postoffice");
}

TEST(EnvironmentTest, AnExistingProfileIsAskedForByNameOrPath) {
  const platform::ScratchDir scratch("no-profiles");
  const std::filesystem::path& home = scratch.Path();
  try {
    ExistingProfileDir("nobody", home);
    ADD_FAILURE() << "a folder without a profile was taken";
  } catch (const NoSuchProfileError& e) {
    EXPECT_EQ(std::string(e.what()), "no such profile: nobody (no profile in " + (home / "nobody").string() + ")");
  }
  // A name that is no profile name at all is another mistake: the window
  // reports only a missing profile as such.
  try {
    ExistingProfileDir("..", home);
    ADD_FAILURE() << "\"..\" was taken";
  } catch (const NoSuchProfileError&) {
    ADD_FAILURE() << "\"..\" was reported as a missing profile";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), "bad profile name: ..");
  }
}

TEST(EnvironmentTest, HomeAndDefaultProfileComeFromTheEnvironment) {
  {
    platform::ScopedEnv home("PLEXISYNC_HOME", "/somewhere/else");
    platform::ScopedEnv profile("PLEXISYNC_PROFILE", "work");
    EXPECT_EQ(PlexisyncHome(), std::filesystem::path("/somewhere/else"));
    EXPECT_EQ(DefaultProfileName(), "work");
  }
  platform::ScopedEnv home("PLEXISYNC_HOME", nullptr);
  platform::ScopedEnv profile("PLEXISYNC_PROFILE", nullptr);
  platform::ScopedEnv userHome("HOME", "/home/tester");
  EXPECT_EQ(PlexisyncHome(), std::filesystem::path("/home/tester/.local/share/plexisync"));
  EXPECT_EQ(DefaultProfileName(), "default");
}

}  // namespace
}  // namespace session::testing
