// The desktop window opening a folder of 5,000 contacts (the folder switch,
// the list made and its first screen drawn) and scrolling it, on Qt's
// offscreen platform. The list is a model over the store: only the rows on
// screen are read.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "cli/terminal_user.hpp"
#include "gui/desktop_client.hpp"
#include "gui/explorer_window.hpp"
#include "gui/item_list_model.hpp"
#include "gui/qt_user.hpp"
#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "platform/clock.hpp"
#include "plexisync/forms/product.hpp"
#include "session/profile_session.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch.hpp"

namespace {

constexpr int kContacts = 5000;

// A profile whose "Contacts/Big" holds kContacts contacts; the add-in's
// first start is done.
class BigProfile {
 public:
  BigProfile() {
    dir = root_ / "alice";
    host::Profile::Create(dir, "Alice Adams", "alice@example.org", root_ / "postoffice");
    std::istringstream in;
    std::ostringstream out;
    cli::TerminalUser user(in, out, false, {"OK", "Yes", "OK"}, plexisync::kProductTitle);
    session::ProfileSession s(dir, session::SessionServices{user, clock, zone});
    s.AsPerson([&] {
      auto contacts = s.Session()->GetDefaultFolder(host::kFolderContacts);
      auto big = contacts->Folders()->Add("Big", host::kFolderTypeContacts);
      auto items = big->Items();
      for (int i = 0; i < kContacts; ++i) {
        auto c = std::dynamic_pointer_cast<host::ContactItem>(items->Add(host::kContactItem));
        c->SetFullName("Contact " + std::to_string(i));
        c->SetCompanyName("Company " + std::to_string(i % 97));
        c->SetEmail1Address("contact" + std::to_string(i) + "@example.org");
        c->Save();
      }
    });
    s.Close();
  }

  std::filesystem::path dir;
  platform::ManualClock clock;
  platform::FixedTimeZone zone{0};

 private:
  platform::ScratchDir root_{"gui-open-bench"};
};

BigProfile& Profile() {
  static BigProfile profile;
  return profile;
}

struct Desk {
  gui::QtUser user{plexisync::kProductTitle};
  std::unique_ptr<gui::DesktopClient> client;
  Desk() {
    client = std::make_unique<gui::DesktopClient>(Profile().dir,
                                                  session::SessionServices{user, Profile().clock, Profile().zone});
    client->Window().show();
    QApplication::processEvents();
  }
};

// Switching the window from the Inbox to the folder of 5,000 contacts and
// drawing the list's first screen.
void BM_OpenFolderOf5000Contacts(benchmark::State& state) {
  Desk desk;
  auto& w = desk.client->Window();
  for (auto _ : state) {
    state.PauseTiming();
    w.ShowFolder("Inbox");
    QApplication::processEvents();
    state.ResumeTiming();
    if (!w.ShowFolder("Contacts/Big")) state.SkipWithError("the folder did not open");
    w.ItemList().viewport()->repaint();
    benchmark::DoNotOptimize(w.Items().rowCount());
  }
  state.counters["rows"] = w.Items().rowCount();
}
BENCHMARK(BM_OpenFolderOf5000Contacts)->Unit(benchmark::kMillisecond)->Iterations(10);

// One page down through the list, each screen drawn (rows read on first sight).
void BM_ScrollAPageThrough5000Contacts(benchmark::State& state) {
  Desk desk;
  auto& w = desk.client->Window();
  w.ShowFolder("Contacts/Big");
  QScrollBar* bar = w.ItemList().verticalScrollBar();
  for (auto _ : state) {
    int next = bar->value() + bar->pageStep();
    if (next > bar->maximum()) next = 0;
    bar->setValue(next);
    w.ItemList().viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollAPageThrough5000Contacts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  Profile();
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
