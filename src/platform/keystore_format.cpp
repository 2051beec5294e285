// Key store hive format (keystore_format.hpp): the statement of
// FindFirstValue and the checking and folding of key paths and value names.
#include "platform/keystore_format.hpp"

#include <algorithm>

#include "platform/keystore.hpp"
#include "platform/text.hpp"

namespace platform::keystore_format {

// Builds the statement with at least two coalesce terms, since min() with a single argument is the
// aggregate and not the scalar minimum. Term i binds data placeholder ?(i+3): forms=3 gives ?3, ?4
// and ?5, while forms=0 or 1 still gives ?3 and ?4. Each term is the lowest seq of type ?2
// matching that data, or `none` when nothing matches. nullif turns an all-`none` minimum back into
// NULL, and v.seq=NULL joins no row.
std::string FindFirstSql(std::size_t forms) {
  const std::string none = "9223372036854775807";
  std::string firsts;
  for (std::size_t i = 0; i < std::max<std::size_t>(forms, 2); ++i) {
    if (i > 0) firsts += ", ";
    firsts += "coalesce((SELECT seq FROM vals WHERE key_id=k.id AND type=?2 AND data=?" + std::to_string(i + 3) +
              " ORDER BY seq LIMIT 1), " + none + ")";
  }
  // min() of two or more arguments is the scalar minimum.
  return "SELECT v.seq, v.name, v.type, v.data FROM keys k JOIN vals v "
         "ON (v.key_id=k.id AND v.type<?2) OR (v.key_id=k.id AND v.type>?2) OR v.seq=nullif(min(" +
         firsts + "), " + none + ") WHERE k.path_fold=?1";
}

std::string Shown(std::string_view s) {
  constexpr std::size_t kMax = 80;
  // Example: a 100-byte input shows its first 80 bytes, then ... and "(100 bytes)".
  if (s.size() <= kMax) return "\"" + std::string(s) + "\"";
  return "\"" + std::string(s.substr(0, kMax)) + "...\" (" + std::to_string(s.size()) + " bytes)";
}

std::size_t CharCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    // Lead bytes C2-DF, E0-EF and F0-F4 start 2-, 3- and 4-byte sequences. Any other byte,
    // including a stray continuation byte, is one character.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    // A broken sequence advances one byte, so "C3 61" counts 2 while "C3 A9" counts 1.
    i += ok ? len : 1;
    ++count;
  }
  return count;
}

KeyPath ParsePath(std::string_view path) {
  KeyPath p;
  std::string_view body = path;
  // One trailing backslash is dropped, so "a\b\" and "a\b" name the same key. An empty path is the
  // root, but "\" alone is refused.
  if (!body.empty() && body.back() == '\\') body.remove_suffix(1);
  if (body.empty()) {
    if (!path.empty()) throw KeyStoreInputError("Invalid key path " + Shown(path) + ": empty key name");
    return p;  // the root key
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\\', start);
    const std::string_view part = body.substr(start, end == std::string_view::npos ? body.npos : end - start);
    if (part.empty()) throw KeyStoreInputError("Invalid key path " + Shown(path) + ": empty key name");
    // The byte size is tested first because characters never outnumber bytes, which skips
    // CharCount for short names.
    if (part.size() > KeyStore::kMaxKeyNameLength && CharCount(part) > KeyStore::kMaxKeyNameLength) {
      throw KeyStoreInputError("Invalid key path " + Shown(path) + ": key name " + Shown(part) +
                          " is longer than " + std::to_string(KeyStore::kMaxKeyNameLength) + " characters");
    }
    p.parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Folds the body without its trailing backslash, so the folded path never ends in one.
  p.fold = FoldCase(body);
  return p;
}

std::string FoldValueName(std::string_view name) {
  // Uses the same cheap byte test before counting characters as ParsePath.
  if (name.size() > KeyStore::kMaxValueNameLength && CharCount(name) > KeyStore::kMaxValueNameLength) {
    throw KeyStoreInputError("Invalid value name " + Shown(name) + ": longer than " +
                        std::to_string(KeyStore::kMaxValueNameLength) + " characters");
  }
  return FoldCase(name);
}

}  // namespace platform::keystore_format
