#pragma once
// The one mapping between a contact's fields and vCard properties, both
// ways. A contact is handled as the texts of its fields (the host's text
// form of each value: dates in the fixed form, numbers in decimal, flags
// "True"/"False"), indexed like the contact record's field table.
//
// Standard properties carry what they can: FN, N, NICKNAME, EMAIL x3, TEL
// by kind, ADR x3, ORG, TITLE, ROLE, BDAY, ANNIVERSARY, URL x3, NOTE,
// CATEGORIES, GENDER (4.0). Every other field travels as
// X-PLEXISYNC-<Field>. A value a standard property cannot carry exactly
// (line breaks mixing CRLF with lone LF or CR) also travels as
// X-PLEXISYNC-<Field> (base64), which wins on reading. So writing and then
// reading a card gives back every field unchanged.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plexisync/transfer/vcard_format.hpp"
#include "plexisync/wire/contact_fields.hpp"

namespace plexisync::vcard {

using FieldTexts = std::array<std::string, kContactFieldCount>;

inline constexpr std::string_view kExtensionPrefix = "X-PLEXISYNC-";

// What a new contact shows in each field.
const FieldTexts& DefaultFields();
// The row of a field by its property name (case-insensitive); -1 for none.
int FieldIndex(std::string_view property);

// The card's properties for a contact with identity `uid` (UID first,
// then FN, N, ...). Fields at their default are left out.
std::vector<Property> ContactToProperties(const FieldTexts& fields, const std::string& uid, Version version);

// The contact's fields from a card: a field the card does not give is at
// its default (the card is the whole contact). `notes` gets a line for
// each thing of the card that no field could take (a fourth e-mail
// address, a photo, a birthday without a year, an unknown property).
FieldTexts CardToFields(const Card& card, std::vector<std::string>& notes);

// The card's UID ("" when it has none), blanks around it removed.
std::string CardUid(const Card& card);

// A contact's identity from a card's UID: the UID itself when it already
// is one (48 uppercase hexadecimal digits); otherwise 48 hexadecimal
// digits derived from it, the same for the same UID every time.
std::string IdentityFromUid(std::string_view uid);
// For a card without a UID: derived from what the card holds, so that the
// same card read twice gets the same identity.
std::string IdentityFromContent(const FieldTexts& fields);

// The mapping as a table for people (the README prints it): each field
// with the property that carries it in 3.0 and in 4.0.
struct MappingRow {
  std::string field;
  std::string v30;
  std::string v40;
};
std::vector<MappingRow> MappingTable();

}  // namespace plexisync::vcard
