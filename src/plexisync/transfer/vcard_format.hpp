#pragma once
// vCard text in and out. Cards are read with Evolution's EVCard parser
// (vCard 2.1, 3.0 and 4.0), after two steps it does not take itself: the
// file is cut into cards here (so that each card's first line can be named
// in a message and one bad card does not spoil the others), and the soft
// line breaks of QUOTED-PRINTABLE values ("=" at the end of a line, vCard
// 2.1) are joined. Cards are written as 3.0 by EVCard and as 4.0 by the
// small writer here, which EVCard does not have.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plexisync::vcard {

// Bounds on what is read: a larger file or card is refused with a message.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxCardBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxProperties = 20000;  // per card
inline constexpr std::size_t kMaxNesting = 4;          // cards inside cards (vCard 2.1 AGENT)
inline constexpr std::size_t kMaxCards = 1000000;      // per file

struct Param {
  std::string name;                 // upper case
  std::vector<std::string> values;  // "TYPE=work,voice" gives two values
};

struct Property {
  std::string group;                // "item1" of "item1.EMAIL"; "" for none
  std::string name;                 // upper case
  std::vector<Param> params;
  std::vector<std::string> values;  // decoded: the ";"-parts, CATEGORIES also split at ","

  // The TYPE values (and vCard 2.1's bare type words) include `type`,
  // compared without case.
  bool HasType(std::string_view type) const;
  // The first parameter of that name (upper case), or nullptr.
  const Param* FindParam(std::string_view name) const;
  // All parts joined by ";" (a single-valued text property: its value).
  std::string Joined(char separator = ';') const;
};

struct Card {
  std::size_t line = 0;  // line of its BEGIN:VCARD in the file, from 1
  std::string version;   // as the card says ("2.1", "3.0", "4.0"; "" when missing)
  std::vector<Property> props;
  std::vector<std::string> notes;  // what was read only in part (e.g. an escape passed through)

  const Property* Find(std::string_view name) const;
};

// A card (or text outside any card) that could not be read.
struct Problem {
  std::size_t line = 0;
  std::string reason;
};

struct ReadResult {
  std::vector<Card> cards;
  std::vector<Problem> problems;
};

// Reads every card of a file's text. A card that cannot be read is left
// out with a problem naming its first line; the others are read.
ReadResult ReadCards(std::string_view text);

enum class Version { k30, k40 };

// The card's text, CRLF line ends, folded at 75 octets, ending with CRLF.
// The VERSION property is written by the writer; one in `props` is ignored.
std::string WriteCard(const std::vector<Property>& props, Version version);

}  // namespace plexisync::vcard
