// Mail messages as MIME text: writing, reading (messages of other mail
// programs and broken input included) and the dates of their headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/transport/mail_message.hpp"
#include "host/transport/mime.hpp"
#include "sample_mail.hpp"

namespace host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;
using sample_mail::AllByteValues;
using sample_mail::Bytes;
using sample_mail::SampleMessage;

// Walks the string one encoded character at a time. The lead byte's high bits give the count n of
// continuation bytes: 110xxxxx gives 1, 1110xxxx gives 2 and 11110xxx gives 3. Any other byte at
// or above 0x80 fails at once, and each of the n following bytes must match 10xxxxxx.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        n = 1;
      } else if ((c & 0xF0) == 0xE0) {
        n = 2;
      } else if ((c & 0xF8) == 0xF0) {
        n = 3;
      } else {
        return false;
      }
      // The whole sequence must fit in the string. With a three-byte string and a four-byte lead
      // at index 0, n is 3 and 0 + 3 >= 3 fails instead of reading past the end.
      if (i + n >= s.size()) return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    // ASCII bytes leave n at 0, so the continuation loop is skipped and the index moves by one.
    i += n + 1;
  }
  return true;
}

// Gathers pointers to every text field of a message so one check covers them all. This includes
// both parts of the sender and of each address in the three recipient lists, plus attachment names
// and types. Attachment data is bytes and is left out.
void ExpectAllTextValid(const MailMessage& m) {
  std::vector<const std::string*> texts = {&m.from.name, &m.from.address, &m.subject, &m.body, &m.messageId, &m.date};
  for (const auto* list : {&m.to, &m.cc, &m.bcc}) {
    for (const Address& a : *list) {
      texts.push_back(&a.name);
      texts.push_back(&a.address);
    }
  }
  for (const Attachment& a : m.attachments) {
    texts.push_back(&a.name);
    texts.push_back(&a.contentType);
  }
  for (const std::string* t : texts) EXPECT_TRUE(IsValidUtf8(*t)) << *t;
}

// ---- MIME writing and reading ---------------------------------------------------

class MimeRoundTrip : public ::testing::TestWithParam<MimeNewline> {};

// Runs once per newline style. The field-by-field checks come first so that a failure names the
// field. Bcc is expected to be dropped by the writer.
TEST_P(MimeRoundTrip, EveryFieldSurvives) {
  MailMessage sent = SampleMessage();
  MailMessage got = ReadMime(WriteMime(sent, GetParam()));

  EXPECT_EQ(got.from, sent.from);
  EXPECT_EQ(got.to, sent.to);
  EXPECT_EQ(got.cc, sent.cc);
  EXPECT_TRUE(got.bcc.empty());
  EXPECT_EQ(got.subject, sent.subject);
  EXPECT_EQ(got.importance, 2);
  EXPECT_EQ(got.body, sent.body);
  EXPECT_EQ(got.messageId, sent.messageId);
  EXPECT_EQ(got.date, sent.date);
  MailMessage expected = sent;
  expected.bcc.clear();
  // Comparing the whole message also catches any field the individual checks above do not cover.
  EXPECT_TRUE(got == expected);
  ASSERT_EQ(got.attachments.size(), sent.attachments.size());
  for (size_t i = 0; i < sent.attachments.size(); ++i) {
    EXPECT_EQ(got.attachments[i].name, sent.attachments[i].name) << i;
    EXPECT_EQ(got.attachments[i].contentType, sent.attachments[i].contentType) << i;
    EXPECT_EQ(got.attachments[i].data, sent.attachments[i].data) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BothNewlines, MimeRoundTrip, ::testing::Values(MimeNewline::Crlf, MimeNewline::Lf));

// The default output uses CR LF and only bytes below 0x80. Non-ASCII text must therefore arrive
// encoded: the subject as an encoded word and the attachment name in the percent-encoded filename*
// form.
TEST(MimeWrite, IsSevenBitWithTheStandardHeaders) {
  std::string text = WriteMime(SampleMessage());
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // find gives the index of the blank line ending the headers. Adding 2 keeps the last header's CR
  // LF, so every header in the slice ends with "\r\n".
  std::string headers = text.substr(0, text.find("\r\n\r\n") + 2);
  EXPECT_THAT(headers, HasSubstr("\r\nMIME-Version: 1.0\r\n"));
  EXPECT_THAT(headers, HasSubstr("Date: Mon, 15 Jun 2026 15:04:05 +0200\r\n"));
  EXPECT_THAT(headers, HasSubstr("Message-Id: <20260615.1@example.org>\r\n"));
  // The sample's importance 2 is written both as X-Priority 1 and as the word high.
  EXPECT_THAT(headers, HasSubstr("X-Priority: 1\r\n"));
  EXPECT_THAT(headers, HasSubstr("Importance: high\r\n"));
  EXPECT_THAT(headers, HasSubstr("Subject: =?UTF-8?"));
  EXPECT_THAT(headers, HasSubstr("Content-Type: multipart/mixed"));
  EXPECT_THAT(text, HasSubstr("Content-Type: text/plain; charset=utf-8"));
  EXPECT_THAT(text, HasSubstr("Content-Disposition: attachment; filename=body.pxs"));
  EXPECT_THAT(text, HasSubstr("filename*=UTF-8''duomenys%20%C4%85%C4%8D.bin"));
  // No bare LF anywhere in the wire form.
  for (size_t i = 0; i < text.size(); ++i) {
    // A '\n' at index 0, or one not preceded by '\r', fails the test.
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

// Bcc recipients must leave no trace in the text: no name, no address and no header. Reading the
// text back must also give an empty Bcc list.
TEST(MimeWrite, BccIsNeverWritten) {
  MailMessage m = SampleMessage();
  m.to.clear();
  m.cc.clear();
  m.bcc = {{"Hidden One", "hidden1@example.org"}, {"", "hidden2@example.org"}};
  std::string text = WriteMime(m);
  EXPECT_THAT(text, Not(HasSubstr("hidden1@example.org")));
  EXPECT_THAT(text, Not(HasSubstr("hidden2@example.org")));
  EXPECT_THAT(text, Not(HasSubstr("Hidden One")));
  EXPECT_THAT(text, Not(HasSubstr("Bcc:")));
  EXPECT_TRUE(ReadMime(text).bcc.empty());
}

// Without attachments the body is a single text/plain part rather than a multipart.
TEST(MimeWrite, SingleTextPartWithoutAttachments) {
  MailMessage m;
  m.from = {"", "a@example.org"};
  m.to = {{"", "b@example.org"}};
  m.subject = "Plain";
  m.body = "one\r\ntwo\r\n";
  std::string text = WriteMime(m);
  EXPECT_THAT(text, HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("multipart")));
  // ASCII lines travel as lines, not as encoded carriage returns.
  EXPECT_THAT(text, HasSubstr("\r\n\r\none\r\ntwo\r\n"));
  MailMessage got = ReadMime(text);
  EXPECT_EQ(got.body, "one\r\ntwo\r\n");
  EXPECT_TRUE(got.attachments.empty());
}

// Every case runs four times: with and without an attachment (single part and multipart) and in
// both newline styles. A lone LF or a lone CR in the body reads back as CR LF. All other text,
// including trailing blanks, a line of only a dot and non-ASCII text, reads back unchanged.
TEST(MimeWrite, LineBreaksOfEveryKindComeBackAsCrLf) {
  struct Case {
    std::string body, expected;
  };
  const std::string longLine(2500, 'x');
  const Case cases[] = {
      {"a\r\nb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
      {"ąčę\r\nšųū", "ąčę\r\nšųū"},
      {"From the start\r\n.\r\nlone dot", "From the start\r\n.\r\nlone dot"},
      {"trailing spaces   \r\ntab\t", "trailing spaces   \r\ntab\t"},
      {longLine + "\r\nend", longLine + "\r\nend"},
      {"", ""},
  };
  for (const Case& c : cases) {
    for (bool withAttachment : {false, true}) {
      MailMessage m;
      m.from = {"", "a@example.org"};
      m.body = c.body;
      if (withAttachment) m.attachments = {{"a.bin", Bytes("x"), ""}};
      for (MimeNewline nl : {MimeNewline::Crlf, MimeNewline::Lf}) {
        std::string text = WriteMime(m, nl);
        EXPECT_EQ(ReadMime(text).body, c.expected) << c.body.substr(0, 40) << (withAttachment ? " (multipart)" : "");
        // run counts bytes since the last CR or LF, and longest keeps the largest run. Even the
        // 2500-byte body line must appear on the wire as lines of at most 998 bytes, yet still
        // read back as one line.
        size_t longest = 0, run = 0;
        for (char ch : text) {
          run = (ch == '\n' || ch == '\r') ? 0 : run + 1;
          longest = std::max(longest, run);
        }
        EXPECT_LE(longest, 998u);
      }
    }
  }
}

// The post office writes LF and measures its text as MailTextBytes does (the
// CR LF form): the two ways of writing differ only in the line ends.
TEST(MimeWrite, TheSizeIsTheCrLfTextWhicheverWayItIsWritten) {
  // The three bodies cover mixed line breaks, non-ASCII text with a lone dot, and a line too long
  // for one wire line.
  const std::string bodies[] = {"a\rb\nc\r\nd", "ąčę\r\n.\r\nlone dot", std::string(2500, 'x')};
  for (const std::string& body : bodies) {
    MailMessage m = SampleMessage();
    m.body = body;
    const std::string lf = WriteMime(m, MimeNewline::Lf);
    EXPECT_EQ(MailTextBytes(m), WriteMime(m, MimeNewline::Crlf).size());
    // Each LF in the LF form stands for one CR LF, so adding the count of '\n' gives the CR LF
    // size. For example, a 100-byte text with 10 line ends is 110 bytes in CR LF form.
    EXPECT_EQ(MailTextBytes(m), lf.size() + static_cast<std::uint64_t>(std::count(lf.begin(), lf.end(), '\n')));
  }
}

// Importance 0, 1 and 2 map to X-Priority 5, 3 and 1 and to the words low, normal and high. Any
// value outside 0..2, such as 7 or -1, is written and read back as normal (1).
TEST(MimeWrite, ImportanceHeaders) {
  struct Case {
    int importance;
    const char* priority;
    const char* word;
    int readBack;
  };
  const Case cases[] = {
      {0, "5", "low", 0}, {1, "3", "normal", 1}, {2, "1", "high", 2}, {7, "3", "normal", 1}, {-1, "3", "normal", 1},
  };
  for (const Case& c : cases) {
    MailMessage m;
    m.from = {"", "a@example.org"};
    m.importance = c.importance;
    std::string text = WriteMime(m);
    EXPECT_THAT(text, HasSubstr(std::string("X-Priority: ") + c.priority + "\r\n")) << c.importance;
    EXPECT_THAT(text, HasSubstr(std::string("Importance: ") + c.word + "\r\n")) << c.importance;
    EXPECT_EQ(ReadMime(text).importance, c.readBack) << c.importance;
  }
}

// A CR LF in any header value must not start a new header line. This covers names, addresses,
// subject, id, date, and attachment name and type. Looking for "\n" followed by the header name
// catches the injection whatever line end precedes it. The attachment bytes must still come
// through intact.
TEST(MimeWrite, HeaderTextCannotInjectHeaders) {
  MailMessage m;
  m.from = {"Mallory\r\nBcc: victim@example.org", "mallory@example.org\r\nX-Evil: 1"};
  m.to = {{"", "bob@example.org>\r\nBcc: victim2@example.org"}};
  m.subject = "Hello\r\nBcc: victim3@example.org\r\n\r\nbody";
  m.messageId = "id@example.org>\r\nX-Evil: 2";
  m.date = "Mon, 15 Jun 2026 15:04:05 +0200\r\nX-Evil: 3";
  m.attachments = {{"a.txt\r\nX-Evil: 4", Bytes("x"), "text/plain\r\nX-Evil: 5"}};
  std::string text = WriteMime(m);
  EXPECT_THAT(text, Not(HasSubstr("\nBcc:")));
  EXPECT_THAT(text, Not(HasSubstr("\nX-Evil")));
  MailMessage got = ReadMime(text);
  EXPECT_TRUE(got.bcc.empty());
  EXPECT_THAT(got.subject, HasSubstr("Hello"));
  EXPECT_THAT(got.subject, Not(HasSubstr("\n")));
  ASSERT_EQ(got.attachments.size(), 1u);
  EXPECT_EQ(got.attachments[0].data, Bytes("x"));
}

// A message without an id gets one whose domain is the sender's domain in lower case. The date
// given by the sender is read back as the same instant.
TEST(MimeWrite, MissingIdIsFilledInAndTheDateIsNeverMadeUp) {
  MailMessage m;
  m.from = {"", "someone@Example.org"};
  m.date = "Mon, 15 Jun 2026 15:04:05 +0200";
  MailMessage got = ReadMime(WriteMime(m));
  EXPECT_THAT(got.messageId, testing::EndsWith("@example.org"));
  EXPECT_EQ(ParseMailDate(got.date), 1781528645);
  // Each call gives a new id, and an address without a domain falls back to localhost.
  EXPECT_NE(GenerateMessageId("a@example.org"), GenerateMessageId("a@example.org"));
  EXPECT_THAT(GenerateMessageId("no domain"), testing::EndsWith("@localhost"));
  // The writer has no clock: without a date from the sender there is none
  // (no time taken from the system).
  for (const char* date : {"", "not a date"}) {
    // An empty or unparsable date leaves the Date header out altogether.
    m.date = date;
    std::string text = WriteMime(m);
    EXPECT_THAT(text, Not(HasSubstr("Date:"))) << date;
    EXPECT_EQ(ReadMime(text).date, "") << date;
  }
}

// The written type is lower-cased and stripped of its parameters. An empty or malformed type, and
// message/ or multipart/ types, become application/octet-stream. Data holding CR LF must come back
// byte for byte, so attachment data gets no line-break conversion.
TEST(MimeWrite, AttachmentTypes) {
  struct Case {
    std::string given, written;
  };
  const Case cases[] = {
      {"", "application/octet-stream"},
      {"image/PNG", "image/png"},
      {"text/plain; charset=utf-8", "text/plain"},
      {"message/rfc822", "application/octet-stream"},
      {"multipart/mixed", "application/octet-stream"},
      {"garbage", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    MailMessage m;
    m.from = {"", "a@example.org"};
    m.attachments = {{"f.bin", Bytes("data\r\n"), c.given}};
    MailMessage got = ReadMime(WriteMime(m));
    ASSERT_EQ(got.attachments.size(), 1u) << c.given;
    EXPECT_EQ(got.attachments[0].contentType, c.written) << c.given;
    EXPECT_EQ(got.attachments[0].data, Bytes("data\r\n")) << c.given;
  }
}

// Broken byte sequences and a NUL must not survive into the text that is read back, yet the
// readable words around them must remain.
TEST(MimeWrite, InvalidUtf8IsRepaired) {
  MailMessage m;
  m.from = {"Bad \xff\xfe name", "a@example.org"};
  m.subject = "bad \xc3 subject";
  m.body = "bad \xe2\x82 body \0 nul"s;
  MailMessage got = ReadMime(WriteMime(m));
  ExpectAllTextValid(got);
  EXPECT_THAT(got.from.name, HasSubstr("Bad"));
  EXPECT_THAT(got.subject, HasSubstr("subject"));
  EXPECT_THAT(got.body, HasSubstr("body"));
}

// ---- reading messages from other mail programs -----------------------------------

TEST(MimeRead, ForeignMessage) {
  // Written as other programs write mail: LF line ends, encoded words in two charsets, a group in
  // To and an empty group in Cc. The body is nested multiparts with HTML and quoted-printable
  // plain alternatives. It also carries an attachment named only by its Content-Type name, an
  // unnamed inline image and an attached forwarded message.
  const std::string raw =
      "Return-Path: <x@example.org>\n"
      "From: =?ISO-8859-1?Q?Andr=E9?= <Andre@Example.ORG>\n"
      "To: Team: one@example.org, \"Two, Person\" <two@example.org>;, three@example.org\n"
      "Cc: undisclosed-recipients:;\n"
      "Subject: =?iso-8859-1?q?Caf=E9?= and =?utf-8?b?xIXEjQ==?=\n"
      "Date: Tue, 1 Jul 2025 08:00:00 -0400\n"
      "Message-ID: <abc.def@mail.example.org>\n"
      "X-Priority: 2 (High)\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\n"
      "\n"
      "preamble\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\n"
      "\n"
      "--inner\n"
      "Content-Type: text/html; charset=utf-8\n"
      "\n"
      "<p>html</p>\n"
      "--inner\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "Caf=E9 line one=\n"
      " continued\n"
      "line two\n"
      "--inner--\n"
      "--outer\n"
      "Content-Type: application/octet-stream; name=\"only-type-name.bin\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AAEC/w==\n"
      "--outer\n"
      "Content-Type: image/png\n"
      "Content-Disposition: inline\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "iVBORw==\n"
      "--outer\n"
      "Content-Type: message/rfc822\n"
      "Content-Disposition: attachment; filename=\"fwd.eml\"\n"
      "\n"
      "From: inner@example.org\n"
      "Subject: inner\n"
      "\n"
      "inner body\n"
      "--outer--\n";
  MailMessage m = ReadMime(raw);
  // The ISO-8859-1 encoded word becomes UTF-8, while the address keeps its case.
  EXPECT_EQ(m.from, (Address{"André", "Andre@Example.ORG"}));
  // Group names and a group's closing ';' are dropped, and the members join the plain list in
  // order.
  EXPECT_EQ(m.to, (std::vector<Address>{
                      {"", "one@example.org"}, {"Two, Person", "two@example.org"}, {"", "three@example.org"}}));
  EXPECT_TRUE(m.cc.empty());
  EXPECT_EQ(m.subject, "Café and ąč");
  EXPECT_EQ(m.date, "Tue, 1 Jul 2025 08:00:00 -0400");
  EXPECT_EQ(m.messageId, "abc.def@mail.example.org");
  // X-Priority 2 counts as high.
  EXPECT_EQ(m.importance, 2);
  // The plain alternative is chosen over the HTML one, and the soft line break joins its two
  // lines. Line ends become CR LF. The line end before the boundary belongs to the boundary, so
  // the body has no trailing CR LF.
  EXPECT_EQ(m.body, "Café line one continued\r\nline two");
  // The alternative part supplies the body, so only the three remaining parts are attachments, the
  // inline image included.
  ASSERT_EQ(m.attachments.size(), 3u);
  EXPECT_EQ(m.attachments[0].name, "only-type-name.bin");
  EXPECT_EQ(m.attachments[0].data, (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(m.attachments[1].name, "");
  EXPECT_EQ(m.attachments[1].contentType, "image/png");
  EXPECT_EQ(m.attachments[2].name, "fwd.eml");
  EXPECT_EQ(m.attachments[2].contentType, "message/rfc822");
  // The forwarded message is kept as raw bytes, not merged into the outer message.
  std::string inner(m.attachments[2].data.begin(), m.attachments[2].data.end());
  EXPECT_THAT(inner, HasSubstr("Subject: inner"));
  EXPECT_THAT(inner, HasSubstr("inner body"));
}

// X-Priority 1 and 2 are high, 3 is normal, 4 and 5 are low, and any other value is normal. The
// Importance, X-MSMail-Priority and Priority words are matched case-insensitively. With none of
// these headers the importance is 1.
TEST(MimeRead, ImportanceFromOtherHeaders) {
  struct Case {
    const char* header;
    int importance;
  };
  const Case cases[] = {
      {"X-Priority: 1 (Highest)", 2}, {"X-Priority: 2", 2},    {"X-Priority: 3", 1},        {"X-Priority: 4", 0},
      {"X-Priority: 5 (Lowest)", 0},  {"X-Priority: 9", 1},    {"Importance: High", 2},     {"Importance: LOW", 0},
      {"X-MSMail-Priority: High", 2}, {"Priority: urgent", 2}, {"Priority: non-urgent", 0}, {"X-Other: 1", 1},
  };
  for (const Case& c : cases) {
    std::string raw = std::string("From: a@example.org\n") + c.header + "\n\nbody\n";
    EXPECT_EQ(ReadMime(raw).importance, c.importance) << c.header;
  }
}

// Bytes above 0x7F with no charset, or with an unknown one, become UTF-8 as single-byte
// characters, so 0xE9 reads as é. A lone LF still becomes CR LF.
TEST(MimeRead, UndeclaredEightBitTextBecomesUtf8) {
  MailMessage m = ReadMime("From: a@example.org\nSubject: caf\xe9\n\nna\xefve\n");
  ExpectAllTextValid(m);
  EXPECT_EQ(m.body, "naïve\r\n");
  MailMessage bogus = ReadMime("From: a@example.org\nContent-Type: text/plain; charset=no-such-set\n\ncaf\xe9");
  ExpectAllTextValid(bogus);
  EXPECT_EQ(bogus.body, "café");
}

TEST(MimeRead, BrokenInputNeverCrashes) {
  // Each of the 5000 levels declares a multipart whose first part opens the next level. The reader
  // must survive this depth, the 5000 nested message/rfc822 headers below, and 3000 sibling parts.
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  deep += "Content-Type: text/plain\n\nbottom\n";
  std::string deepMessages;
  for (int i = 0; i < 5000; ++i) deepMessages += "Content-Type: message/rfc822\n\n";
  deepMessages += "Subject: bottom\n\nx\n";
  std::string manyParts = "From: a@example.org\nContent-Type: multipart/mixed; boundary=x\n\n";
  for (int i = 0; i < 3000; ++i) manyParts += "--x\nContent-Type: application/octet-stream\n\nAAAA\n";
  struct Case {
    const char* what;
    std::string raw;
    bool throws;
  };
  // Only input with no usable header must throw MimeError. For every other case throwing is
  // allowed, but anything returned must be valid UTF-8 throughout.
  const Case cases[] = {
      {"empty", "", true},
      {"only blanks", "\n\n\n", true},
      {"no header at all", "just some words\nand more\n", true},
      {"nul bytes", "\0\0\0\0"s, true},
      {"headers only", "From: a@example.org\nSubject: s", false},
      {"unclosed boundary",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain\n\nhi",
       false},
      {"multipart without boundary", "From: a@example.org\nContent-Type: multipart/mixed\n\n--x\n\nhi\n--x--\n", false},
      {"broken base64", "From: a@example.org\nContent-Transfer-Encoding: base64\n\n!!!@@@===A\n", false},
      {"broken quoted-printable", "From: a@example.org\nContent-Transfer-Encoding: quoted-printable\n\n=ZZ=\n=4",
       false},
      {"broken encoded words",
       "From: =?utf-8?B?!!!?= <a@example.org>\nSubject: =?x-unknown?Q?abc?= =?utf-8?Q?=FF=FE?=\n\nx", false},
      {"broken addresses", "From: <<<@>>>, \"unclosed\nTo: ;;;,,,<>@\nCc: group: a@b; extra\n\nx", false},
      {"raw 8-bit headers", "From: \xff\xfe\xfd <a@example.org>\nSubject: \xc3\x28\xa0\xa1\n\n\xff", false},
      {"nul inside", "From: a@example.org\nSubject: a\0b\n\nbo\0dy"s, false},
      {"huge header line", "From: a@example.org\nSubject: " + std::string(200000, 'S') + "\n\nx", false},
      {"bad parameter encoding",
       "From: a@example.org\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Disposition: attachment; "
       "filename*=utf-8''%ZZ%\nContent-Type: application/x; name*0*=bad'%; name*1=x\n\ndata\n--q--\n",
       false},
      {"truncated header", "From: a@exam", false},
      {"only a boundary line", "--boundary--\n", false},
      {"deeply nested multiparts", "From: a@example.org\n" + deep, false},
      {"deeply nested messages", "From: a@example.org\n" + deepMessages, false},
      {"many parts", manyParts, false},
      {"crlf and lf mixed", "From: a@example.org\r\nSubject: s\n\r\nbody\r\r\n", false},
  };
  for (const Case& c : cases) {
    if (c.throws) {
      EXPECT_THROW(ReadMime(c.raw), MimeError) << c.what;
      continue;
    }
    try {
      MailMessage m = ReadMime(c.raw);
      ExpectAllTextValid(m);
    } catch (const MimeError&) {
      // Rejecting is acceptable; crashing is not.
    }
  }
}

// ---- dates -------------------------------------------------------------------------

TEST(MailDate, WrittenInTheSendersZone) {
  struct Case {
    int minutesEast;
    const char* text;
  };
  // FormatMailDate shifts the instant by minutesEast and writes the offset as ±hhmm, and parsing
  // subtracts it again. For example, +330 adds 5 h 30 min to 13:04:05 UTC, giving 18:34:05 +0530.
  // +840 crosses midnight into the next day, and -720 stays on the same day.
  const Case cases[] = {
      {0, "Mon, 15 Jun 2026 13:04:05 +0000"},
      {120, "Mon, 15 Jun 2026 15:04:05 +0200"},
      {-300, "Mon, 15 Jun 2026 08:04:05 -0500"},
      {330, "Mon, 15 Jun 2026 18:34:05 +0530"},
      {-720, "Mon, 15 Jun 2026 01:04:05 -1200"},
      {840, "Tue, 16 Jun 2026 03:04:05 +1400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMailDate(1781528645, c.minutesEast), c.text) << c.minutesEast;
    EXPECT_EQ(ParseMailDate(c.text), 1781528645) << c.text;
  }
  // An offset of a whole day or more in either direction gives an empty string instead of a date.
  EXPECT_EQ(FormatMailDate(1781528645, 24 * 60), "");
  EXPECT_EQ(FormatMailDate(1781528645, -24 * 60), "");
}

TEST(MailDate, ParseAndFormat) {
  // The epoch text parses to 0, the default zone is +0000, and empty or unparsable text gives an
  // empty optional.
  EXPECT_EQ(ParseMailDate("Thu, 1 Jan 1970 00:00:00 +0000"), 0);
  EXPECT_EQ(ParseMailDate("Mon, 15 Jun 2026 15:04:05 +0200"), 1781528645);
  EXPECT_EQ(ParseMailDate(FormatMailDate(1781528645)), 1781528645);
  EXPECT_EQ(FormatMailDate(1781528645), "Mon, 15 Jun 2026 13:04:05 +0000");
  EXPECT_FALSE(ParseMailDate("").has_value());
  EXPECT_FALSE(ParseMailDate("yesterday-ish").has_value());
}

}  // namespace
}  // namespace host
