// Two processes working on one profile at once: the second waits for the
// first, and nothing is lost or numbered twice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "support/child_process.hpp"

namespace cli::testing {
namespace {

class ProfileLockCliTest : public CliTest {};

TEST_F(ProfileLockCliTest, TwoProcessesAddingContactsAtOnceKeepEveryContactWithItsOwnEntryId) {
  CreateAlice();
  Ok({"-p", "alice", "folder", "add", "Contacts/Team"});
  constexpr int kPerProcess = 50;
  platform::Pipe go;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = platform::ForkChild([&] {
      go.CloseWrite();
      if (go.Receive()) return 4;  // starts when the parent closes its end
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        std::string name = "Contact " + std::to_string(p) + "-" + std::to_string(i);
        RunResult r = Run({"-p", "alice", "--batch", "contact", "add", "Contacts/Team", "--set", "FullName=" + name});
        if (r.rc != 0) ++failures;
      }
      return failures == 0 ? 0 : 1;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  go.CloseRead();
  go.CloseWrite();  // both start together
  for (pid_t pid : children) {
    EXPECT_TRUE(platform::ExitedWith(platform::WaitChild(pid))) << "a child's adds failed";
  }

  nlohmann::json list = RunJson({"-p", "alice", "contact", "list", "Contacts/Team", "--json"});
  ASSERT_TRUE(list.is_array()) << list.dump();
  std::set<std::string> ids, names;
  for (const auto& c : list) {
    ids.insert(c.value("entryId", std::string()));
    names.insert(c.value("fullName", std::string()));
  }
  EXPECT_EQ(list.size(), 2u * kPerProcess);
  EXPECT_EQ(ids.size(), 2u * kPerProcess);
  EXPECT_EQ(names.size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace cli::testing
