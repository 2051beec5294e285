// vCard export and import of a 5,000-contact folder. Goals: 5,000 cards out
// in at most 0.5 s (one file, and a first vdir), in at most 2 s, and an
// export to a vdir whose cards did not change in at most 0.2 s; after one
// contact changed, the vdir export rewrites exactly one file. Each result
// carries "goal_ratio" (time / goal: at most 1 meets the goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "cli/terminal_user.hpp"
#include "host/object_model.hpp"
#include "platform/clock.hpp"
#include "plexisync/forms/product.hpp"
#include "plexisync/transfer/vcard_sync.hpp"
#include "session/profile_session.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch.hpp"

namespace {

constexpr int kContacts = 5000;

// A profile whose "Contacts/Big" holds kContacts contacts with the fields
// people fill in, open for the whole run.
class World {
 public:
  // Creates the profile on disk first, then opens a session on it; the contacts are added inside
  // AsPerson.
  World() {
    host::Profile::Create(root / "alice", "Alice Adams", "alice@example.org", root / "postoffice");
    client = std::make_unique<session::ProfileSession>(root / "alice", session::SessionServices{user, clock, zone});
    client->AsPerson([&] {
      auto contacts = client->Session()->GetDefaultFolder(host::kFolderContacts);
      big = contacts->Folders()->Add("Big", host::kFolderTypeContacts);
      auto items = big->Items();
      for (int i = 0; i < kContacts; ++i) {
        auto c = std::dynamic_pointer_cast<host::ContactItem>(items->Add(host::kContactItem));
        const std::string n = std::to_string(i);
        // Every card carries a non-ASCII letter in its full and first names.
        c->SetFullName("Contact Žaneta " + n);
        c->SetFirstName("Žaneta");
        c->SetLastName("Contact " + n);
        c->SetCompanyName("Company " + std::to_string(i % 97));
        c->SetEmail1Address("contact" + n + "@example.org");
        c->SetText("BusinessTelephoneNumber", "+370 5 200 " + n);
        c->SetText("MobileTelephoneNumber", "+370 600 " + n);
        c->SetText("BusinessAddressStreet", n + " Gedimino pr.");
        c->SetText("BusinessAddressCity", "Vilnius");
        c->SetText("BusinessAddressPostalCode", "01103");
        c->SetText("JobTitle", "Engineer");
        c->SetText("Birthday", "5/17/1990");
        // Only every tenth contact (i = 0, 10, … 4990, so 500 of them) gets a two-line note
        // holding a comma and a semicolon; the rest have an empty body.
        c->SetBody(i % 10 == 0 ? "A note, with; separators\r\nand a second line" : "");
        c->Save();
      }
    });
  }
  // Releases the folder before the session is closed.
  ~World() {
    big.reset();
    client->Close();
    client.reset();
  }

  plexisync::Context& Ctx() { return *client->Addin(); }

  platform::ScratchDir root{"vcard-bench"};
  std::istringstream in;
  std::ostringstream out;
  // The streams are declared before user, so they are already built when it is constructed.
  cli::TerminalUser user{in, out, false, {"OK", "Yes", "OK"}, plexisync::kProductTitle};
  platform::ManualClock clock;
  platform::FixedTimeZone zone{0};
  std::unique_ptr<session::ProfileSession> client;
  std::shared_ptr<host::Folder> big;
};

// One World is built on the first call and shared by every benchmark until the program exits, so
// files, folders and changed contacts carry over from one benchmark to the next.
World& W() {
  static World world;
  return world;
}

constexpr auto k30 = plexisync::vcard::Version::k30;
constexpr auto k40 = plexisync::vcard::Version::k40;

// Returns the report whose written and unchanged counts the checks read.
plexisync::VCardReport Export(const std::filesystem::path& path, plexisync::vcard::Version v) {
  return plexisync::ExportVCards(W().Ctx(), W().big, path, v);
}

// Divides the total by the goal and by the iteration count, giving the mean time per iteration as
// a share of the goal; e.g. 5 iterations totalling 2.0 s against 0.5 s gives 2.0 / 0.5 / 5 = 0.8.
void Goal(benchmark::State& state, double seconds, double goal) {
  state.counters["goal_ratio"] = seconds / goal / static_cast<double>(state.iterations());
}

// Only marks the run as failed; the loop goes on.
void Check(bool ok, benchmark::State& state, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// Runs the export or import and adds its wall time to `total`.
template <class F>
auto Timed(double& total, F&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  // Only the call itself falls between the two clock readings.
  auto result = std::forward<F>(work)();
  total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return result;
}

// The argument is the version written: 30 or 40.
void BM_ExportToFile(benchmark::State& state) {
  auto& w = W();
  // Any argument other than 40 writes version 3.0.
  const auto version = state.range(0) == 40 ? k40 : k30;
  double total = 0;
  for (auto _ : state) {
    const auto r = Timed(total, [&] { return Export(w.root / "all.vcf", version); });
    Check(r.written == kContacts, state, "not every card was written");
  }
  Goal(state, total, 0.5);
}

void BM_ExportToNewVdir(benchmark::State& state) {
  auto& w = W();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Removed untimed, so each timed export starts from a missing directory and must write all
    // 5,000 cards.
    std::filesystem::remove_all(w.root / "vdir-new");
    state.ResumeTiming();
    const auto r = Timed(total, [&] { return Export(w.root / "vdir-new", k30); });
    Check(r.written == kContacts, state, "not every card was written");
  }
  Goal(state, total, 0.5);
}

void BM_ExportToUnchangedVdir(benchmark::State& state) {
  auto& w = W();
  // An untimed first export, so every timed one finds each card already on disk; the same vdir is
  // also used by BM_ExportToVdirOneChanged.
  Export(w.root / "vdir", k30);
  double total = 0;
  for (auto _ : state) {
    const auto r = Timed(total, [&] { return Export(w.root / "vdir", k30); });
    Check(r.written == 0 && r.unchanged == kContacts, state, "a file was rewritten");
  }
  Goal(state, total, 0.2);
}

void BM_ExportToVdirOneChanged(benchmark::State& state) {
  auto& w = W();
  Export(w.root / "vdir", k30);
  // Survives repetitions, so the index and the job title differ each time: round 0 picks item 1,
  // round 1 item 38, round 2 item 75. Since 37 shares no factor with 5,000, the first 5,000 rounds
  // each pick a different item.
  static int round = 0;  // every repetition changes something new
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.client->AsPerson([&] {
      auto c = std::dynamic_pointer_cast<host::ContactItem>(w.big->Items()->Item(1 + (round * 37) % kContacts));
      c->SetText("JobTitle", "Changed " + std::to_string(round++));
      c->Save();
    });
    state.ResumeTiming();
    const auto r = Timed(total, [&] { return Export(w.root / "vdir", k30); });
    Check(r.written == 1, state, "not exactly one file was rewritten");
  }
  Goal(state, total, 0.2);
}

void BM_ImportIntoEmptyFolder(benchmark::State& state) {
  auto& w = W();
  // Rewrites all.vcf as 3.0 first, whatever version BM_ExportToFile last left there.
  Export(w.root / "all.vcf", k30);
  static int round = 0;  // every repetition changes something new
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new "Copy N" folder is made untimed for each iteration; these folders stay in the shared
    // profile.
    auto target = w.client->AsPerson([&] {
      return w.client->Session()->GetDefaultFolder(host::kFolderContacts)->Folders()->Add(
          "Copy " + std::to_string(round++), host::kFolderTypeContacts);
    });
    state.ResumeTiming();
    const auto r = Timed(total, [&] { return plexisync::ImportVCards(w.Ctx(), target, w.root / "all.vcf", false); });
    Check(r.created == kContacts, state, "not every card made a contact");
  }
  Goal(state, total, 2.0);
}

void BM_ImportUnchanged(benchmark::State& state) {
  auto& w = W();
  Export(w.root / "all.vcf", k30);
  double total = 0;
  for (auto _ : state) {
    // Imports the folder's own export back into it, so every card should match its contact.
    const auto r = Timed(total, [&] { return plexisync::ImportVCards(w.Ctx(), w.big, w.root / "all.vcf", false); });
    Check(r.unchanged == kContacts, state, "a contact was changed");
  }
  Goal(state, total, 2.0);
}

// Runs twice, once per version argument.
BENCHMARK(BM_ExportToFile)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportToNewVdir)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportToUnchangedVdir)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportToVdirOneChanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportIntoEmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
