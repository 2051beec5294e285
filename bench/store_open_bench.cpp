// Opening a message store of 5,000 contacts (checking the whole file and
// reading it into memory), as the client does at start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "host/store.hpp"
#include "support/scratch.hpp"

namespace {

using host::detail::Store;

class StoreFile {
 public:
  // Builds the store through the store layer itself, not through the client. Each of the 5,000
  // contact records gets four text fields whose value is the field name plus the number, e.g.
  // "FullName of contact 7".
  StoreFile() {
    path = dir_ / "store.pst";
    auto s = Store::Open(path, host::detail::StoreLayout::kDefault);
    const auto contacts = s->FolderByRole(host::detail::FolderRole::kContacts);
    const auto& schema = host::detail::SchemaOf(host::detail::ItemKind::kContact);
    for (int i = 0; i < 5000; ++i) {
      host::detail::ItemRecord r;
      r.folder = contacts;
      r.kind = host::detail::ItemKind::kContact;
      r.messageClass = "IPM.Contact";
      for (const char* field : {"FullName", "CompanyName", "Email1Address", "BusinessTelephoneNumber"}) {
        // Dereferences the lookup unchecked, so each of the four names must exist in the contact
        // schema.
        const auto index = *schema.IndexOf(field);
        host::detail::SetStoredValue(r.props, index, std::string(field) + " of contact " + std::to_string(i),
                                     schema.At(index).defaultValue);
      }
      s->InsertItem(std::move(r));
    }
  }
  std::filesystem::path path;

 private:
  platform::ScratchDir dir_{"store-open-bench"};
};

void BM_OpenStoreOf5000Contacts(benchmark::State& state) {
  // The file is built once, untimed; each iteration then opens the same path anew.
  StoreFile file;
  for (auto _ : state) {
    auto s = Store::Open(file.path, host::detail::StoreLayout::kDefault);
    // Touches the root so the compiler cannot drop the opened store unused.
    benchmark::DoNotOptimize(s->Root());
  }
}
BENCHMARK(BM_OpenStoreOf5000Contacts)->Unit(benchmark::kMillisecond);

}  // namespace
