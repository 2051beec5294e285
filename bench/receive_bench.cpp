// Receiving the update mail of a folder of 5,000 contacts:
//   - every contact new to the member (the folder is made, each contact
//     saved, mapped and listed): goal under 1 s;
//   - every contact changed, the first question answered "Yes to All" (each
//     local contact replaced by a new one): goal under 1 s;
//   - the whole round trip: the owner composes and sends the mail, the post
//     office delivers it, the member fetches it and applies it: goal under
//     2 s, and at most 5 times the time of writing the same 5,000 contacts
//     straight into a store (counters "straight_ms" and "ratio").
// The machines are the program's (the sole user's hive, the post-office
// transport). Each iteration starts from the same state; the setup checks
// the outcome and aborts the run when it is not what the case stands for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "host/object_model.hpp"
#include "host/transport/post_office.hpp"
#include "platform/clock.hpp"
#include "platform/keystore.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/explorer/appl.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/receive/receive_mail.hpp"
#include "plexisync/send/safe_send.hpp"
#include "plexisync/send/update_mail.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/wire/update_text.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch.hpp"
#include "support/scripted_user.hpp"

namespace {

using namespace plexisync;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 5000;
constexpr const char* kOwner = "owner@example.org";
constexpr const char* kMember = "member@example.org";

// The contact of number i, as the owner's folder holds it.
void Fill(host::ContactItem& c, int i) {
  c.SetFullName("Contact " + std::to_string(i));
  c.SetFirstName("Contact");
  c.SetLastName(std::to_string(i));
  c.SetCompanyName("Company " + std::to_string(i % 97));
  c.SetEmail1Address("contact" + std::to_string(i) + "@example.org");
  c.SetProperty("BusinessTelephoneNumber", std::string("+1 555 0100 ") + std::to_string(i));
  c.SetProperty("BusinessAddress", std::string("1 Main Street\r\nSpringfield"));
  c.SetBody("Met at the fair, " + std::to_string(i) + ".");
}

// Both people's machines in one scratch folder with one post office and
// one clock: a profile each, the client on it and an add-in context as the
// program makes it.
class World {
 public:
  class Machine {
   public:
    Machine(World& w, const std::string& name, const std::string& address) {
      profile_ = std::make_unique<host::Profile>(
          host::Profile::Create(w.dir_ / name, name, address, w.dir_ / "postoffice"));
      hive_ = profile_->OpenKeyStore(platform::KeyStore::Sharing::kSoleUser);
      transport_ = std::make_unique<host::PostOfficeTransport>(w.dir_ / "postoffice");
      app = std::make_unique<host::Application>(
          *profile_, host::HostServices{w.clock_, user, *transport_, *hive_, w.zone_});
      ctx = std::make_unique<Context>(AddinServices{user, w.clock_, w.zone_, [this](std::int32_t root) {
                                                      return root == HKEY_CURRENT_USER ? hive_.get() : nullptr;
                                                    }});
      ctx->App = app.get();
      ctx->Reg = std::make_unique<CRegistry>(ctx->svc.hives);
      ctx->Reg->Init(HKEY_CURRENT_USER);
      ctx->RegKey = std::string(kProductKey) + Get_Profile();
      ctx->InstDir = profile_->InstallDirText();
      ctx->reg().SetValue(ctx->RegKey, "version", std::string(kLayoutVersion), 1);
      ctx->reg().SetValue(ctx->RegKey, "MyMails", std::string(kMyMailOpen) + address + kMyMailClose, 1);
      ctx->reg().SetValue(ctx->RegKey, "Export", std::string("0"), 1);
    }
    ~Machine() {
      ctx.reset();
      app.reset();
      transport_.reset();
      hive_.reset();
    }

    std::shared_ptr<host::Folder> Contacts() { return app->Session()->GetDefaultFolder(host::kFolderContacts); }
    std::shared_ptr<host::Folder> Sub(const std::string& name) {
      auto sub = Contacts()->Folders();
      for (int i = 1; i <= sub->Count(); ++i) {
        if (sub->Item(i)->Name() == name) return sub->Item(i);
      }
      return nullptr;
    }
    // Removes the folder for good (it goes through Deleted Items).
    void Drop(const std::string& name) {
      if (auto f = Sub(name)) {
        host::PersonScope person(*app);
        const std::string id = f->EntryID();
        f->Delete();
        app->Session()->GetFolderFromID(id)->Delete();
      }
      EmptyDeletedItems();
    }
    void EmptyDeletedItems() {
      host::PersonScope person(*app);
      auto deleted = app->Session()->GetDefaultFolder(host::kFolderDeletedItems);
      auto items = deleted->Items();
      for (int i = items->Count(); i >= 1; --i) items->Item(i)->Delete();
    }
    // Writes kContacts contacts into a new folder of that name.
    std::shared_ptr<host::Folder> WriteContacts(const std::string& name) {
      auto folder = Contacts()->Folders()->Add(name, host::kFolderTypeContacts);
      auto items = folder->Items();
      for (int i = 0; i < kContacts; ++i) {
        auto c = std::dynamic_pointer_cast<host::ContactItem>(items->Add("IPM.Contact"));
        Fill(*c, i);
        c->Save();
      }
      return folder;
    }
    // A new update mail in the Inbox carrying the file as its attachment.
    std::shared_ptr<host::MailItem> MailInInbox(const std::string& attachment) {
      host::PersonScope person(*app);
      auto mail = std::dynamic_pointer_cast<host::MailItem>(
          app->Session()->GetDefaultFolder(host::kFolderInbox)->Items()->Add(host::kMailItem));
      mail->SetSubject(kUpdateMailSubject);
      mail->Attachments()->Add(attachment);
      mail->Save();
      return mail;
    }
    // The add-in's error log, for a run that went wrong.
    std::string ErrorLog() const {
      std::ifstream in(ctx->InstDir + "errors.log", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The client's send/receive: the Outbox goes out, new mail comes in.
    void SendReceive() {
      host::PersonScope person(*app);
      app->Session()->SyncObjects()->Item(1)->Start();
    }
    int Count(const std::string& name) {
      auto f = Sub(name);
      return f ? f->Items()->Count() : -1;
    }
    void ExpectYesToAll() {
      user.ExpectForm("Klausimas", [](platform::Form& form) {
        if (auto* b = form.Find<platform::Button>("Command2")) b->Click();
      });
    }

    platform::ScriptedUser user;
    std::unique_ptr<host::Application> app;
    std::unique_ptr<Context> ctx;

   private:
    std::unique_ptr<host::Profile> profile_;
    std::unique_ptr<platform::KeyStore> hive_;
    std::unique_ptr<host::Transport> transport_;
  };

  World() {
    owner = std::make_unique<Machine>(*this, "owner", kOwner);
    member = std::make_unique<Machine>(*this, "member", kMember);
    folder = owner->WriteContacts("Shared");
    folderId = folder->EntryID();
    auto r = std::dynamic_pointer_cast<host::ContactItem>(owner->Contacts()->Items()->Add("IPM.Contact"));
    r->SetFullName("Member");
    r->SetEmail1Address(kMember);
    r->Save();
    memberId = r->EntryID();
    Update_Entry(*owner->ctx, folderId, memberId, "Member", true, kMember);
    clock_.Advance(60);
  }
  ~World() {
    folder.reset();
    owner.reset();
    member.reset();
  }

  // The owner forgets every send: the next one carries every contact.
  void OwnerForgets() {
    CRegistry& reg = owner->ctx->reg();
    reg.DeleteKey(ListKeyPath(*owner->ctx, folderId));
    reg.DeleteKey(MappingKeyPath(*owner->ctx, folderId));
    reg.SetValue(RecipientKeyPath(*owner->ctx, folderId, memberId), "LastUpdate", std::string(kNeverUpdated), 1);
  }
  // The owner's update mail text, written to a file of the scratch folder.
  std::string ComposeToFile() {
    OwnerForgets();
    CUpdateMail u(*owner->ctx);
    auto mail = u.CreateUpdateMail(folder);
    if (!mail || mail->Attachments()->Count() != 1) return {};
    // Attached under the update mail's own attachment name.
    std::filesystem::create_directories(dir_ / "mail");
    const std::string path = (dir_ / "mail" / "body.pxs").string();
    mail->Attachments()->Item(1)->SaveAsFile(path);
    return path;
  }
  void Advance(int seconds) { clock_.Advance(seconds); }

  std::unique_ptr<Machine> owner;
  std::unique_ptr<Machine> member;
  std::shared_ptr<host::Folder> folder;
  std::string folderId;
  std::string memberId;

 private:
  platform::ScratchDir dir_{"receive-bench"};
  platform::ManualClock clock_;
  platform::FixedTimeZone zone_{0};
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every contact new to the member: the folder is made and filled.
void BM_Receive_EveryContactNew(benchmark::State& state) {
  World w;
  const std::string file = w.ComposeToFile();
  if (file.empty()) {
    state.SkipWithError("no update mail");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    w.member->Drop("Shared");
    auto mail = w.member->MailInInbox(file);
    w.Advance(10);
    state.ResumeTiming();
    CReceiveMail reader(*w.member->ctx);
    const bool handled = reader.ProceedUpdates(mail);
    state.PauseTiming();
    if (!handled || w.member->Count("Shared") != kContacts) {
      state.SkipWithError(("the member's copy does not hold every contact: " + w.member->ErrorLog()).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["contacts"] = static_cast<double>(w.member->Count("Shared"));
}
BENCHMARK(BM_Receive_EveryContactNew)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every contact changed: one question, "Yes to All", 5,000 replacements.
void BM_Receive_EveryContactChanged_YesToAll(benchmark::State& state) {
  World w;
  const std::string file = w.ComposeToFile();
  if (file.empty()) {
    state.SkipWithError("no update mail");
    return;
  }
  {
    CReceiveMail first(*w.member->ctx);
    if (!first.ProceedUpdates(w.member->MailInInbox(file)) || w.member->Count("Shared") != kContacts) {
      state.SkipWithError("the first mail did not fill the copy");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    w.member->EmptyDeletedItems();
    auto mail = w.member->MailInInbox(file);
    w.member->ExpectYesToAll();
    auto before = w.member->Sub("Shared")->Items()->GetFirst()->EntryID();
    w.Advance(10);
    state.ResumeTiming();
    CReceiveMail reader(*w.member->ctx);
    const bool handled = reader.ProceedUpdates(mail);
    state.PauseTiming();
    const bool asked = w.member->user.AllExpectationsMet() && w.member->user.Failures().empty();
    auto first = w.member->Sub("Shared")->Items()->GetFirst();
    if (!handled || !asked || w.member->Count("Shared") != kContacts || !first || first->EntryID() == before) {
      state.SkipWithError("the contacts were not replaced after one question");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Receive_EveryContactChanged_YesToAll)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 5,000 contacts written straight into a new folder of a store.
void BM_WriteContactsStraight(benchmark::State& state) {
  World w;
  int n = 0;
  for (auto _ : state) {
    w.member->WriteContacts("Straight " + std::to_string(n++));
  }
}
BENCHMARK(BM_WriteContactsStraight)->Unit(benchmark::kMillisecond)->Iterations(5);

// Owner to member through the post office: compose, send, deliver, fetch,
// apply.
void BM_RoundTrip(benchmark::State& state) {
  World w;
  // The straight write, the yardstick: the best of three.
  double straight = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    w.member->WriteContacts("Straight " + std::to_string(i));
    straight = std::min(straight, Ms(Clock::now() - t0));
  }
  double total = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.OwnerForgets();
    w.member->Drop("Shared");
    w.Advance(10);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    CUpdateMail u(*w.owner->ctx);
    auto mail = u.CreateUpdateMail(w.folder);
    const bool sent = mail && Safe_Send(*w.owner->ctx, mail);
    u.SetLastUpdates();
    w.owner->SendReceive();
    w.member->SendReceive();
    Proceed_Inbox(*w.member->ctx);
    total += Ms(Clock::now() - t0);
    ++rounds;
    state.PauseTiming();
    if (!sent || w.member->Count("Shared") != kContacts) {
      state.SkipWithError(("the member's copy does not hold every contact (sent " + std::to_string(sent) + ", " +
                           std::to_string(w.member->Count("Shared")) + " contacts): " + w.owner->ErrorLog() +
                           w.member->ErrorLog())
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  const double roundTrip = rounds ? total / rounds : 0;
  state.counters["round_trip_ms"] = roundTrip;
  state.counters["straight_ms"] = straight;
  state.counters["ratio"] = straight > 0 ? roundTrip / straight : 0;
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
