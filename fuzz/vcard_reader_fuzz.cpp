// Feeds arbitrary text to the vCard reader and the mapping. Besides the
// sanitizers' checks: every problem names a line of the input, and the
// fields of every card read are a fixed point of writing and reading (in
// both versions, after one pass that brings texts to the client's forms),
// so that export and import never drift apart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plexisync/transfer/vcard_format.hpp"
#include "plexisync/transfer/vcard_mapping.hpp"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

using namespace plexisync::vcard;

constexpr const char* kUid = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

FieldTexts ThroughCard(const FieldTexts& fields, Version v) {
  const std::string text = WriteCard(ContactToProperties(fields, kUid, v), v);
  const auto read = ReadCards(text);
  Require(read.problems.empty());
  Require(read.cards.size() == 1);
  std::vector<std::string> notes;
  auto out = CardToFields(read.cards[0], notes);
  Require(notes.empty());
  Require(CardUid(read.cards[0]) == kUid);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  const auto read = ReadCards(text);
  for (const auto& p : read.problems) Require(p.line >= 1 && p.line <= lines);
  for (const auto& card : read.cards) {
    Require(card.line >= 1 && card.line <= lines);
    std::vector<std::string> notes;
    const FieldTexts fields = CardToFields(card, notes);
    (void)IdentityFromUid(CardUid(card));
    for (Version v : {Version::k30, Version::k40}) {
      const FieldTexts once = ThroughCard(fields, v);
      Require(ThroughCard(once, v) == once);
    }
  }
  return 0;
}
