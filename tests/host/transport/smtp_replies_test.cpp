// What the SMTP sender reads out of a server's words about mail sizes: the
// SIZE of an EHLO answer and a refusal for size with the limit it names, in
// the forms real servers write them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/transport/smtp.hpp"

namespace host {
namespace {

TEST(SmtpRepliesTest, RefusalsForSizeAndTheLimitTheyName) {
  constexpr std::uint64_t kRefused = 22'000'000;
  struct Case {
    const char* reply;
    bool tooLarge;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      // Postfix, Exim, aiosmtpd: no number.
      {"552 5.3.4 Message size exceeds fixed limit", true, std::nullopt},
      {"552 Message size exceeds maximum permitted", true, std::nullopt},
      {"552 Error: message size exceeds fixed maximum message size", true, std::nullopt},
      // A number the text gives as the limit.
      {"552 5.3.4 Message size exceeds fixed limit of 10240000 bytes", true, 10'240'000},
      {"552 Message size limit (10485760) exceeded", true, 10'485'760},
      {"552 5.3.4 Message too big; maximum size is 5242880", true, 5'242'880},
      {"552 5.3.4 Message size 22000000 exceeds limit 10000000", true, 10'000'000},
      {"552 5.3.4 Maximum message size is 10MB", true, 10'000'000},
      {"523 5.3.4 The message is larger than the 20 MiB allowed", true, 20'971'520},
      // Gmail's: the status says size; the numbers are a reference, no limit.
      {"552 5.2.3 Your message exceeded Google's message size limits. 41-20020a05620a0b2900b0077", true, std::nullopt},
      // Numbers that are not a limit, or not below the refused size.
      {"552 5.3.4 Message too big (queue id 123456)", true, std::nullopt},
      {"552 5.3.4 Message size exceeds limit of 30000000 bytes", true, std::nullopt},
      // Other refusals.
      {"552 5.2.2 Mailbox full", false, std::nullopt},
      {"554 5.7.1 Message refused as spam", false, std::nullopt},
      {"550 5.1.1 <x@example.org>: recipient address rejected", false, std::nullopt},
      {"452 4.3.1 Insufficient system storage", false, std::nullopt},
      {"554 5.3.4 Message too big for system", true, std::nullopt},
      {"garbage", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const SizeRefusal r = ReadSizeRefusal(c.reply, kRefused);
    EXPECT_EQ(r.tooLarge, c.tooLarge);
    EXPECT_EQ(r.limit, c.limit);
  }
}

TEST(SmtpRepliesTest, TheSizeAnEhloAnswerAdvertises) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"250-SIZE 10240000", 10'240'000},
      {"250 SIZE 35882577", 35'882'577},
      {"250-size 52428800\r", 52'428'800},
      {"250-SIZE", 0},  // no fixed limit
      {"250-SIZE 0", 0},
      {"250-SIZER 5", std::nullopt},
      {"250-PIPELINING", std::nullopt},
      {"220 mail.example.org ESMTP SIZE 5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(AdvertisedSize(c.line), c.size);
  }
}

}  // namespace
}  // namespace host
