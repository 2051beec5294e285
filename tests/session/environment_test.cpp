// Where the front ends find their profiles: names and paths, the home
// folder and the default profile from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/environment.hpp"
#include "session/errors.hpp"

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
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "plexisync-no-profiles-here";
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
  ::setenv("PLEXISYNC_HOME", "/somewhere/else", 1);
  ::setenv("PLEXISYNC_PROFILE", "work", 1);
  EXPECT_EQ(PlexisyncHome(), std::filesystem::path("/somewhere/else"));
  EXPECT_EQ(DefaultProfileName(), "work");
  ::unsetenv("PLEXISYNC_HOME");
  ::unsetenv("PLEXISYNC_PROFILE");
  const char* realHome = std::getenv("HOME");
  const std::string saved = realHome ? realHome : "";
  ::setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(PlexisyncHome(), std::filesystem::path("/home/tester/.local/share/plexisync"));
  EXPECT_EQ(DefaultProfileName(), "default");
  if (realHome) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace session::testing
