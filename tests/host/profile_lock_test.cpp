// The profile lock: one process at a time, a second one waits, a killed
// holder frees the profile, a second open in one process is refused.
#include "host/profile_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/errors.hpp"
#include "support/child_process.hpp"
#include "support/scratch.hpp"

namespace host {
namespace {

class ProfileLockTest : public ::testing::Test {
 protected:
  // A child process that takes the lock, says so through the pipe and then
  // holds it until it is killed or `holdMs` has passed.
  pid_t HoldInChild(int holdMs) {
    platform::Pipe locked;
    const pid_t pid = platform::ForkChild([&] {
      locked.CloseRead();
      ProfileLock lock = ProfileLock::Acquire(dir_);
      if (!locked.Send('L')) return 3;
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      return 0;
    });
    locked.CloseWrite();
    EXPECT_TRUE(locked.Receive());
    return pid;
  }

  platform::ScratchDir scratch_{"lock"};
  const std::filesystem::path dir_ = scratch_.Path();
};

TEST_F(ProfileLockTest, ASecondOpenInOneProcessIsRefusedAndAllowedAfterRelease) {
  ProfileLock first = ProfileLock::Acquire(dir_);
  try {
    ProfileLock::Acquire(dir_);
    FAIL() << "a second lock in one process must be refused";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("already open in this program"), std::string::npos) << e.what();
  }
  first.Release();
  EXPECT_FALSE(first.Held());
  ProfileLock again = ProfileLock::Acquire(dir_);
  EXPECT_TRUE(again.Held());
}

TEST_F(ProfileLockTest, ASecondProcessWaitsWithANoticeThatNamesTheHolder) {
  // The holder lets go only once the waiter has said that it waits, so the
  // order of events does not depend on how busy the machine is.
  platform::Pipe release;
  platform::Pipe locked;
  const pid_t holder = platform::ForkChild([&] {
    release.CloseWrite();
    locked.CloseRead();
    ProfileLock lock = ProfileLock::Acquire(dir_);
    if (!locked.Send('L')) return 3;
    if (!release.Receive()) return 4;
    return 0;
  });
  ASSERT_GE(holder, 0);
  release.CloseRead();
  locked.CloseWrite();
  ASSERT_TRUE(locked.Receive());
  locked.CloseRead();

  std::string notice;
  ProfileLockOptions options;
  options.pollMilliseconds = 5;
  options.noticeAfterPolls = 2;
  options.onWait = [&](const std::string& m) {
    notice = m;
    EXPECT_TRUE(release.Send('G'));
  };
  ProfileLock lock = ProfileLock::Acquire(dir_, options);
  release.CloseWrite();
  const int status = platform::WaitChild(holder);
  EXPECT_TRUE(platform::ExitedWith(status, 0)) << status;
  EXPECT_NE(notice.find("in use by another program (process " + std::to_string(holder) + ")"), std::string::npos)
      << notice;
  EXPECT_NE(notice.find("waiting"), std::string::npos) << notice;
}

TEST_F(ProfileLockTest, AWaitWithALimitGivesUpWithAClearError) {
  pid_t holder = HoldInChild(5000);
  ProfileLockOptions options;
  options.pollMilliseconds = 5;
  options.maxPolls = 3;
  try {
    ProfileLock::Acquire(dir_, options);
    ADD_FAILURE() << "the lock is held by the child";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("is in use by another program (process " + std::to_string(holder)),
              std::string::npos)
        << e.what();
  }
  kill(holder, SIGKILL);
  platform::WaitChild(holder);
  // The refused attempt left nothing behind in this process.
  EXPECT_NO_THROW(ProfileLock::Acquire(dir_));
}

TEST_F(ProfileLockTest, AKilledHolderFreesTheProfile) {
  pid_t holder = HoldInChild(60000);
  kill(holder, SIGKILL);
  platform::WaitChild(holder);
  ProfileLockOptions options;
  options.pollMilliseconds = 5;
  options.maxPolls = 10;
  EXPECT_NO_THROW(ProfileLock::Acquire(dir_, options));
}

TEST_F(ProfileLockTest, AMissingFolderIsAnError) {
  EXPECT_THROW(ProfileLock::Acquire(dir_ / "missing"), HostError);
}

}  // namespace
}  // namespace host
