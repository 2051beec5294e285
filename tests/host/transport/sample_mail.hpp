/*
 * Builds the inputs the transport tests share. Bytes copies a string's characters into a byte
 * vector, and AllByteValues returns a fixed 768-byte run. SampleMessage fills a MailMessage with a
 * sender, every recipient list, a subject long enough to need folding and a CRLF body, plus four
 * attachments ranging from an empty file to a binary one.
 */
#pragma once
// Mail for the transport tests: byte strings of every value and a message
// with every field filled in, names and texts beyond ASCII included.
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/transport/mail_message.hpp"

namespace host::sample_mail {

inline std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> v;
  // Three rounds of 256: ascending, then descending (255 down to 0), then ascending again, so each
  // value appears three times and the joins repeat a byte (255,255 then 0,0).
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<uint8_t>(round == 1 ? 255 - i : i));
  }
  return v;
}

inline MailMessage SampleMessage() {
  MailMessage m;
  m.from = {"Jūratė Šimkutė", "jurate@example.org"};
  // The second recipient has an empty display name, so only the bare address should be written.
  m.to = {{"Bob Smith", "bob@example.net"}, {"", "carol@example.com"}};
  // A display name holding a comma and double quotes, which must be quoted and escaped in a
  // header.
  m.cc = {{"Dan, the \"Reviewer\"", "dan@example.com"}, {"Élodie", "elodie@example.fr"}};
  m.bcc = {{"Eve Hidden", "eve@example.org"}};
  m.subject = "Kontaktų atnaujinimas – ąčęėįšųūž and a rather long tail so that the header has to be folded";
  m.importance = 2;
  m.body = "First line\r\nAntra eilutė: ąčę ✓\r\n\r\n  indented line\r\nLast line\r\n";
  m.messageId = "20260615.1@example.org";
  m.date = "Mon, 15 Jun 2026 15:04:05 +0200";
  // Four attachments: a CRLF text record, the 768-byte run under a non-ASCII file name, a short
  // PDF-typed blob and a zero-length file.
  m.attachments = {
      {"body.pxs", Bytes(":StartOfRec:\r\nName: Jonas\r\n:EndOfRec:\r\n"), "text/plain"},
      {"duomenys ąč.bin", AllByteValues(), "application/octet-stream"},
      {"report.pdf", Bytes("%PDF-1.4\n\x00\x01\xff"), "application/pdf"},
      {"empty.dat", {}, "application/octet-stream"},
  };
  return m;
}

}  // namespace host::sample_mail
