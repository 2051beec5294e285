// Addresses of mail messages: recipient lists as written in a field, the
// envelope's recipients, and what counts as a mail address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/transport/mail_message.hpp"

namespace host {
namespace {

// Each text is parsed whole. Both ';' and ',' separate items, and empty items and surrounding
// blanks are dropped. Separators inside quotes or angle brackets do not split, and a trailing
// parenthesised comment becomes the name. Text that cannot be split, such as an unterminated quote
// or a bare name, comes back whole as one address with no name.
TEST(AddressList, ParsesFieldText) {
  struct Case {
    std::string text;
    std::vector<Address> expected;
  };
  const Case cases[] = {
      {"a@x.org; Bob <b@y.org>;", {{"", "a@x.org"}, {"Bob", "b@y.org"}}},
      {"a@x.org, b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},
      {"  a@x.org ;; , ;b@y.org,  ", {{"", "a@x.org"}, {"", "b@y.org"}}},
      {"\"Smith, Bob\" <b@y.org>; c@z.org", {{"Smith, Bob", "b@y.org"}, {"", "c@z.org"}}},
      {"\"Say \\\"hi\\\"; ok\" <q@x.org>", {{"Say \"hi\"; ok", "q@x.org"}}},
      {"Jūratė Šimkutė <j@x.lt>", {{"Jūratė Šimkutė", "j@x.lt"}}},
      {"<bare@x.org>", {{"", "bare@x.org"}}},
      {"b@y.org (Bob Smith)", {{"Bob Smith", "b@y.org"}}},
      {"Bob <b;c@y.org>", {{"Bob", "b;c@y.org"}}},
      {"Unclosed <u@x.org", {{"Unclosed", "u@x.org"}}},
      {"\"unterminated, quote <q@x.org>", {{"", "\"unterminated, quote <q@x.org>"}}},
      {"Just A Name", {{"", "Just A Name"}}},
      {"", {}},
      {" ; , ;", {}},
  };
  // Streaming the case text names the failing input in the failure message.
  for (const Case& c : cases) EXPECT_EQ(ParseAddressList(c.text), c.expected) << c.text;
}

// Names holding a separator or a quote are quoted with backslash escapes, and an address without a
// name is written bare with no angle brackets. Parsing the formatted text must give back the same
// list.
TEST(AddressList, FormatParsesBack) {
  std::vector<Address> list = {
      {"", "a@x.org"}, {"Bob", "b@y.org"}, {"Smith, Bob", "s@y.org"}, {"Say \"hi\"", "q@x.org"}, {"Jūratė", "j@x.lt"}};
  std::string text = FormatAddressList(list);
  EXPECT_EQ(text, "a@x.org; Bob <b@y.org>; \"Smith, Bob\" <s@y.org>; \"Say \\\"hi\\\"\" <q@x.org>; Jūratė <j@x.lt>");
  EXPECT_EQ(ParseAddressList(text), list);
}

// To, Cc and Bcc are joined in that order. Each address is trimmed and blank ones are dropped. A
// later address equal to an earlier one ignoring case is dropped too, so the first spelling seen
// is kept: the capitalised Cc address survives and its Bcc twin does not.
TEST(AddressList, EnvelopeRecipientsCombineAndDeduplicate) {
  MailMessage m;
  m.to = {{"A", "a@x.org"}, {"", " "}};
  m.cc = {{"", "B@Y.org"}, {"", "A@X.ORG"}};
  m.bcc = {{"", " c@z.org "}, {"", "b@y.org"}};
  EXPECT_EQ(EnvelopeRecipients(m), (std::vector<std::string>{"a@x.org", "B@Y.org", "c@z.org"}));
}

// Surrounding whitespace is tolerated, but whitespace, quotes, parentheses, commas, colons and
// control bytes inside the address are not. The domain needs a dot unless it is localhost in any
// case. Its labels may not be empty, start or end with a hyphen, or hold an underscore. Non-ASCII
// letters are accepted.
TEST(AddressCheck, WhatCountsAsAMailAddress) {
  const char* good[] = {
      "bob@example.org",  " Bob.Smith+tag@Example.ORG ", "a@b.co",          "o'neil@x.ie",
      "user@localhost",   "USER@LocalHost",                "a/b@x.org",       "jūratė@pavyzdys.lt",
      "x@sub-domain.example.org", "1@2.3", "\tbob@example.org\n",
  };
  const char* bad[] = {
      "",           "bob",          "@example.org",       "bob@",          "a@b@example.org",
      "not an address", "bob smith@example.org", "bob@exa mple.org", "bob@nodot", "bob@.example.org",
      "bob@example..org", "bob@example.org.", "bob@-example.org", "bob@example-.org", "bob@ex_ample.org",
      "Bob <bob@example.org>", "bob@example.org;", "a,b@example.org", "bo\"b@example.org", "bob@[1.2.3.4]",
      "bob\t@example.org", "bob@exam\nple.org", "bo\x7f" "b@example.org", "bob(x)@example.org", "a:b@example.org",
  };
  for (const char* a : good) EXPECT_TRUE(IsMailAddress(a)) << a;
  for (const char* a : bad) EXPECT_FALSE(IsMailAddress(a)) << a;

  // The field text is parsed as a list, and the address part of every item that IsMailAddress
  // rejects is returned in order. A name-only item comes back as its whole text, and a bracketed
  // one comes back without its brackets.
  EXPECT_TRUE(InvalidRecipients("Bob Brown <bob@example.org>; carol@example.org, \"Dan, D\" <dan@x.org>").empty());
  EXPECT_EQ(InvalidRecipients("bob; carol@example.org; Dave Brown; <x y@z.org>"),
            (std::vector<std::string>{"bob", "Dave Brown", "x y@z.org"}));
}

}  // namespace
}  // namespace host
