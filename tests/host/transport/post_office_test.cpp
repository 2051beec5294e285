// The post office: delivery into standard Maildirs, each message fetched
// once, broken and cut-short files, and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/transport/mail_message.hpp"
#include "host/transport/mime.hpp"
#include "host/transport/post_office.hpp"
#include "sample_mail.hpp"
#include "support/scratch.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;
using sample_mail::AllByteValues;

// Returns the sorted names of the entries in dir. The error_code overloads make a missing or
// unreadable folder give an empty or partial list instead of throwing.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps the bytes as stored, with no line-end conversion.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- the post office -------------------------------------------------------------

class PostOffice : public ::testing::Test {
 protected:
  // Every kind of recipient plus an attachment holding every byte value, so tests can check
  // delivery for Bcc leaks and byte-exact data.
  MailMessage Message(const std::string& subject) {
    MailMessage m;
    m.date = "Mon, 15 Jun 2026 15:04:05 +0200";
    m.from = {"Owner", "owner@example.org"};
    m.to = {{"Ann", "ann@example.org"}};
    m.cc = {{"", "cid@example.org"}};
    m.bcc = {{"Hidden", "hid@example.org"}};
    m.subject = subject;
    m.body = "text\r\n";
    m.attachments = {{"body.pxs", AllByteValues(), "application/octet-stream"}};
    return m;
  }

  // office is declared after dir, so it is constructed with the scratch folder that each test gets
  // as its own root.
  platform::ScratchDir dir{"postoffice"};
  PostOfficeTransport office{dir.Path()};
};

// Send delivers to every envelope recipient, Bcc included, yet no copy carries the Bcc list. The
// sender is not an envelope recipient and gets nothing.
TEST_F(PostOffice, DeliversToEveryEnvelopeRecipientWithoutBcc) {
  MailMessage m = Message("Hello");
  office.Send(m, EnvelopeRecipients(m));
  for (const char* who : {"ann@example.org", "cid@example.org", "hid@example.org"}) {
    std::vector<MailMessage> got = office.TakeAll(who);
    ASSERT_EQ(got.size(), 1u) << who;
    EXPECT_EQ(got[0].subject, "Hello");
    EXPECT_EQ(got[0].to, m.to);
    EXPECT_EQ(got[0].cc, m.cc);
    EXPECT_TRUE(got[0].bcc.empty()) << who;
    ASSERT_EQ(got[0].attachments.size(), 1u);
    EXPECT_EQ(got[0].attachments[0].data, AllByteValues());
  }
  EXPECT_TRUE(office.TakeAll("owner@example.org").empty());
}

// The mailbox folder is the lower-cased address. The file waits in new/ under a unique name of the
// form number.number_number.host, with LF line ends. TakeAll moves it to cur/, adding the seen
// flag ":2,S".
TEST_F(PostOffice, UsesStandardMaildirs) {
  MailMessage m = Message("Layout");
  office.Send(m, {"Ann@Example.org"});
  fs::path box = dir.Path() / "ann@example.org";
  EXPECT_EQ(office.MailboxPath("ANN@example.org"), box);
  EXPECT_TRUE(FilesIn(box / "tmp").empty());
  EXPECT_TRUE(FilesIn(box / "cur").empty());
  std::vector<std::string> waiting = FilesIn(box / "new");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(std::regex_match(waiting[0], std::regex(R"(\d+\.\d+_\d+\.[^/:]+)"))) << waiting[0];
  std::string text = ReadFile(box / "new" / waiting[0]);
  EXPECT_THAT(text, Not(HasSubstr("\r")));  // Unix line ends on disk
  EXPECT_THAT(text, HasSubstr("Subject: Layout\n"));
  EXPECT_THAT(text, Not(HasSubstr("hid@example.org")));

  ASSERT_EQ(office.TakeAll("ann@example.org").size(), 1u);
  EXPECT_TRUE(FilesIn(box / "new").empty());
  EXPECT_EQ(FilesIn(box / "cur"), std::vector<std::string>{waiting[0] + ":2,S"});
}

// A second transport on the same root sees the same mail, oldest first. Once either transport
// takes a message, it is gone for both.
TEST_F(PostOffice, EachMessageIsFetchedOnce) {
  PostOfficeTransport other(dir.Path());
  for (int i = 0; i < 12; ++i) office.Send(Message("n" + std::to_string(i)), {"ann@example.org"});
  std::vector<MailMessage> got = other.TakeAll("ann@example.org");
  ASSERT_EQ(got.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].subject, "n" + std::to_string(i));  // oldest first
  EXPECT_TRUE(other.TakeAll("ann@example.org").empty());
  EXPECT_TRUE(office.TakeAll("ann@example.org").empty());

  office.Send(Message("later"), {"ann@example.org"});
  got = office.TakeAll("ann@example.org");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "later");
  EXPECT_TRUE(other.TakeAll("ann@example.org").empty());
}

// Two threads, each with its own transport, start together on the atomic flag and fetch for three
// rounds. The multiset size shows no message was lost. The set being just as large shows none was
// taken twice.
TEST_F(PostOffice, TwoFetchersRacingNeverShareAMessage) {
  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) office.Send(Message(std::to_string(i)), {"ann@example.org"});
  std::vector<MailMessage> a, b;
  std::atomic<bool> go{false};
  auto fetchAll = [&](std::vector<MailMessage>& into) {
    PostOfficeTransport mine(dir.Path());
    while (!go) std::this_thread::yield();
    for (int round = 0; round < 3; ++round) {
      for (MailMessage& m : mine.TakeAll("ann@example.org")) into.push_back(std::move(m));
    }
  };
  std::thread ta(fetchAll, std::ref(a)), tb(fetchAll, std::ref(b));
  go = true;
  ta.join();
  tb.join();
  std::multiset<std::string> subjects;
  for (const auto* list : {&a, &b}) {
    for (const MailMessage& m : *list) subjects.insert(m.subject);
  }
  EXPECT_EQ(subjects.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()).size(), static_cast<size_t>(kCount));
}

// Fetching for an unknown address creates nothing, but sending creates the mailbox. Mail then
// waits until a later transport asks for it, in any letter case.
TEST_F(PostOffice, MailForAnAddressWithoutProfileWaits) {
  EXPECT_TRUE(office.TakeAll("newcomer@example.org").empty());
  EXPECT_FALSE(fs::exists(office.MailboxPath("newcomer@example.org")));  // fetching creates nothing
  office.Send(Message("Welcome"), {"Newcomer@Example.org"});
  office.Send(Message("Second"), {"newcomer@example.org"});
  EXPECT_THAT(office.ListMailboxes(), testing::Contains("newcomer@example.org"));

  PostOfficeTransport later(dir.Path());  // the profile is created afterwards
  std::vector<MailMessage> got = later.TakeAll("NEWCOMER@example.org");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].subject, "Welcome");
  EXPECT_EQ(got[1].subject, "Second");
}

TEST_F(PostOffice, DuplicateRecipientsGetOneCopy) {
  // Recipients equal after trimming and lower-casing get one copy, and the empty recipient is
  // skipped.
  office.Send(Message("Once"), {"ann@example.org", " ANN@example.org ", "", "ann@EXAMPLE.org"});
  EXPECT_EQ(office.TakeAll("ann@example.org").size(), 1u);
}

// Every regular, non-hidden file in new/ is claimed. An empty file or one without headers comes
// back with its raw text and an unreadable reason, not as a problem. Acknowledging it marks it
// seen like any other.
TEST_F(PostOffice, BrokenFilesComeAsUnreadableWithTheirText) {
  office.Send(Message("good one"), {"ann@example.org"});
  fs::path box = office.MailboxPath("ann@example.org");
  WriteFile(box / "new" / "1.broken_1.host", "");
  WriteFile(box / "new" / "2.broken_2.host", "no headers here\n");
  WriteFile(box / "new" / ".hidden", "From: x@example.org\n\nignored\n");
  fs::create_directory(box / "new" / "3.subfolder_3.host");
  office.Send(Message("good two"), {"ann@example.org"});

  std::set<std::string> subjects, unreadable;
  {
    // The block ends this fetch before the folders are inspected, which also releases the mailbox
    // lock shown in OneFetcherAtATimePerMailbox.
    auto fetched = office.Fetch("ann@example.org");
    ASSERT_EQ(fetched->Keys().size(), 4u);
    EXPECT_TRUE(fetched->Problems().empty());
    for (const std::string& key : fetched->Keys()) {
      ArrivedMessage m = fetched->Read(key);
      EXPECT_EQ(m.key, key);
      if (m.unreadable.empty()) {
        subjects.insert(m.message.subject);
      } else {
        unreadable.insert(key);
        // An unreadable message stays claimed in cur/ with an empty flag list until it is
        // acknowledged.
        EXPECT_EQ(m.location, (box / "cur" / (key + ":2,")).string());
        EXPECT_EQ(m.rawText, key == "1.broken_1.host" ? "" : "no headers here\n");
      }
      fetched->Acknowledge(key);
    }
  }
  EXPECT_EQ(subjects, (std::set<std::string>{"good one", "good two"}));
  EXPECT_EQ(unreadable, (std::set<std::string>{"1.broken_1.host", "2.broken_2.host"}));
  std::vector<std::string> cur = FilesIn(box / "cur");
  EXPECT_THAT(cur, testing::Contains("1.broken_1.host:2,S"));
  EXPECT_THAT(cur, testing::Contains("2.broken_2.host:2,S"));
  // Hidden files and folders are no messages and stay where they are.
  EXPECT_EQ(FilesIn(box / "new"), (std::vector<std::string>{".hidden", "3.subfolder_3.host"}));
  EXPECT_TRUE(office.Fetch("ann@example.org")->Keys().empty());
}

// Acknowledge adds the seen flag S and may be repeated. Reading a key the fetch does not hold
// throws TransportError.
TEST_F(PostOffice, ClaimedMessagesStayUntilAcknowledged) {
  for (const char* subject : {"one", "two", "three"}) office.Send(Message(subject), {"ann@example.org"});
  fs::path box = office.MailboxPath("ann@example.org");
  std::vector<std::string> names = FilesIn(box / "new");
  ASSERT_EQ(names.size(), 3u);

  std::vector<std::string> keys;
  {
    auto fetched = office.Fetch("ann@example.org");
    keys = fetched->Keys();
    // The keys are the unique names; the claim is a rename into cur/ with no flags.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(FilesIn(box / "new").empty());
    EXPECT_EQ(FilesIn(box / "cur"), (std::vector<std::string>{names[0] + ":2,", names[1] + ":2,", names[2] + ":2,"}));
    EXPECT_EQ(fetched->Read(keys[0]).message.subject, "one");  // oldest first
    EXPECT_EQ(fetched->Read(keys[2]).message.subject, "three");
    fetched->Acknowledge(keys[0]);
    fetched->Acknowledge(keys[0]);  // twice is harmless
    EXPECT_THAT(FilesIn(box / "cur"), testing::Contains(keys[0] + ":2,S"));
    EXPECT_THROW(fetched->Read("no-such-key"), TransportError);
  }
  // The fetch ended without acknowledging two: the next one returns them
  // under the same keys, before anything newer.
  office.Send(Message("four"), {"ann@example.org"});
  PostOfficeTransport other(dir.Path());
  auto again = other.Fetch("ann@example.org");
  ASSERT_EQ(again->Keys().size(), 3u);
  EXPECT_EQ(again->Keys()[0], keys[1]);
  EXPECT_EQ(again->Keys()[1], keys[2]);
  EXPECT_EQ(again->Read(again->Keys()[2]).message.subject, "four");
  for (const std::string& key : again->Keys()) again->Acknowledge(key);
  // Once all are acknowledged, every file in cur/ carries the seen flag.
  for (const std::string& name : FilesIn(box / "cur")) EXPECT_THAT(name, testing::EndsWith(":2,S"));
}

// While one fetch is alive the mailbox's lock file is held with flock. A second transport fails
// with a message saying another program is reading, and a raw flock from another descriptor fails
// too. Only that one mailbox is blocked.
TEST_F(PostOffice, OneFetcherAtATimePerMailbox) {
  office.Send(Message("one"), {"ann@example.org"});
  office.Send(Message("two"), {"bob@example.org"});
  PostOfficeTransport other(dir.Path());
  // A zero wait makes the second fetch fail at once instead of waiting for the first to end.
  other.SetLockWait(std::chrono::milliseconds(0));
  fs::path lockFile = office.MailboxPath("ann@example.org") / PostOfficeTransport::kLockFile;
  {
    auto held = office.Fetch("ann@example.org");
    ASSERT_EQ(held->Keys().size(), 1u);
    try {
      other.Fetch("ann@example.org");
      FAIL() << "a second fetcher got in";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("being read by another program"));
    }
    // Another process sees the lock too.
    int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    // Other mailboxes are not held up.
    EXPECT_EQ(other.TakeAll("bob@example.org").size(), 1u);
  }
  auto next = other.Fetch("ann@example.org");
  // The first fetch ended without acknowledging, so the message is returned again.
  ASSERT_EQ(next->Keys().size(), 1u);  // never acknowledged: still there
  EXPECT_EQ(next->Read(next->Keys()[0]).message.subject, "one");
}

// Files in new/ whose names already carry an info suffix are claimed too. So is a file sharing its
// unique part with one already in cur/. Nothing in cur/ is overwritten, so all four files remain.
TEST_F(PostOffice, ForeignNamesWithInfoAreClaimedToo) {
  fs::path box = office.MailboxPath("ann@example.org");
  office.Send(Message("first"), {"ann@example.org"});
  WriteFile(box / "new" / "99.other:2,", "From: x@example.org\nSubject: foreign\n\nhi\n");
  WriteFile(box / "cur" / "99.taken:2,S", "From: x@example.org\nSubject: old\n\nhi\n");
  WriteFile(box / "new" / "99.taken", "From: x@example.org\nSubject: same name\n\nhi\n");
  std::vector<MailMessage> got = office.TakeAll("ann@example.org");
  std::set<std::string> subjects;
  for (const MailMessage& m : got) subjects.insert(m.subject);
  EXPECT_EQ(subjects, (std::set<std::string>{"first", "foreign", "same name"}));
  EXPECT_TRUE(FilesIn(box / "new").empty());
  EXPECT_EQ(FilesIn(box / "cur").size(), 4u);  // nothing was overwritten
}

// MailboxName lower-cases the address and percent-encodes '/', '\\', blanks, ':', '%', non-ASCII
// bytes and a leading dot. No name can then be "." or "..", be hidden, or span more than one path
// component under the root.
TEST_F(PostOffice, MailboxNamesAreSafeSinglePathComponents) {
  struct Case {
    std::string address, name;
  };
  const Case cases[] = {
      {"Bob.Smith+tag@Example.ORG", "bob.smith+tag@example.org"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"..", "%2E."},
      {".hidden@x.org", "%2Ehidden@x.org"},
      {"a/b\\c@x.org", "a%2Fb%5Cc@x.org"},
      {"we ird:name%@x.org", "we%20ird%3Aname%25@x.org"},
      {"jūratė@x.lt", "j%C5%ABrat%C4%97@x.lt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PostOfficeTransport::MailboxName(c.address), c.name) << c.address;
    EXPECT_EQ(office.MailboxPath(c.address).parent_path(), dir.Path()) << c.address;
  }
  // A blank address has no mailbox name.
  EXPECT_THROW(PostOfficeTransport::MailboxName("  "), std::invalid_argument);
  // Names stay within 200 bytes, yet two long addresses differing only past that point still get
  // different names.
  std::string longA(300, 'a'), longB = longA + "b";
  std::string nameA = PostOfficeTransport::MailboxName(longA), nameB = PostOfficeTransport::MailboxName(longB);
  EXPECT_LE(nameA.size(), 200u);
  EXPECT_NE(nameA, nameB);

  // ListMailboxes decodes folder names back to the addresses, and nothing is created outside the
  // root.
  office.Send(Message("odd"), {"../../escape@x.org", "a/b@x.org"});
  EXPECT_EQ(office.ListMailboxes(), (std::vector<std::string>{"../../escape@x.org", "a/b@x.org"}));
  EXPECT_EQ(office.TakeAll("../../escape@x.org").size(), 1u);
  EXPECT_EQ(office.TakeAll("a/b@x.org").size(), 1u);
  EXPECT_FALSE(fs::exists(dir.Path().parent_path().parent_path() / "escape@x.org"));
}

// A message whose text was cut short is refused whole: it is not claimed,
// stays where it is with its bytes, and is reported by the first fetch that
// finds it only. Sound messages around it are received as usual.
TEST_F(PostOffice, MessagesCutShortStayWhereTheyAreAndAreReportedOnce) {
  // whole is the LF form of a multipart message with a base64 attachment. closing is where its
  // last boundary line starts, and data is the first byte of the base64 text. The cut cases below
  // are built from these two points.
  const std::string whole = WriteMime(Message("whole"), MimeNewline::Lf);
  const std::size_t closing = whole.rfind("\n--");
  const std::size_t data = whole.find("\n\n", whole.find("Content-Transfer-Encoding: base64")) + 2;
  ASSERT_NE(closing, std::string::npos);
  ASSERT_LT(data, closing);
  const std::string head = "From: x@example.org\nSubject: single\nMIME-Version: 1.0\n"
                           "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
  // The refused cases cover a text ending before the closing boundary, one cut ten bytes into the
  // base64, and one missing a base64 byte but with its closing line kept. They also cover
  // single-part base64 whose length is not a multiple of four, and padding before the end. The
  // sound cases show that a missing final newline, CR LF and blanks inside base64, and a
  // headers-only message are not treated as cut.
  const struct {
    const char* name;
    std::string text;
    bool refused;
  } cases[] = {
      {"whole-multipart", whole, false},
      {"closing-line-without-newline", whole.substr(0, whole.size() - 1), false},
      {"single-part-base64-whole", head + "QUJD\r\nREVG \r\nRw==\r\n", false},
      {"headers-only", "From: x@example.org\nSubject: only headers\n", false},
      {"without-closing-boundary", whole.substr(0, closing + 1), true},
      {"cut-inside-base64", whole.substr(0, data + 10), true},
      {"closed-but-base64-lost-a-byte", whole.substr(0, data + 5) + whole.substr(data + 6), true},
      {"single-part-base64-cut", head + "QUJDREVG\nQUJ", true},
      {"single-part-padding-in-the-middle", head + "QQ==\nQUJD\n", true},
  };
  fs::path box = office.MailboxPath("ann@example.org");
  office.Send(Message("sent"), {"ann@example.org"});  // makes the Maildir
  // sound starts with the sent message's own file. Each hand-written file goes into sound or
  // refused according to its flag.
  std::set<std::string> sound{FilesIn(box / "new").at(0)}, refused;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index at both ends of the name keeps each file unique while matching the post office's
    // name pattern.
    const std::string name = std::to_string(i) + "." + cases[i].name + "_" + std::to_string(i) + ".host";
    WriteFile(box / "new" / name, cases[i].text);
    (cases[i].refused ? refused : sound).insert(name);
  }
  // A cut message claimed by a fetch that did not finish stays in cur/.
  const std::string claimedCut = "90.claimed_90.host:2,";
  WriteFile(box / "cur" / claimedCut, whole.substr(0, closing + 1));

  // Counts the problems that contain the file's full path followed by " was cut short", so each
  // refused file can be checked to be reported exactly once.
  auto problemsNaming = [](const std::vector<std::string>& problems, const fs::path& file) {
    return std::count_if(problems.begin(), problems.end(),
                         [&](const std::string& p) { return p.find(file.string() + " was cut short") != p.npos; });
  };
  {
    auto fetched = office.Fetch("ann@example.org");
    EXPECT_EQ(std::set<std::string>(fetched->Keys().begin(), fetched->Keys().end()), sound);
    // One problem per refused file in new/, plus one for the cut file already claimed in cur/.
    EXPECT_EQ(fetched->Problems().size(), refused.size() + 1) << ::testing::PrintToString(fetched->Problems());
    for (const std::string& name : refused) EXPECT_EQ(problemsNaming(fetched->Problems(), box / "new" / name), 1) << name;
    EXPECT_EQ(problemsNaming(fetched->Problems(), box / "cur" / claimedCut), 1);
    // Each problem is a single line.
    for (const std::string& p : fetched->Problems()) EXPECT_EQ(p.find('\n'), std::string::npos) << p;
    for (const std::string& key : fetched->Keys()) {
      EXPECT_EQ(fetched->Read(key).unreadable, "") << key;
      fetched->Acknowledge(key);
    }
  }
  // Refused files stay in new/ byte for byte.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].refused) continue;
    const std::string name = std::to_string(i) + "." + cases[i].name + "_" + std::to_string(i) + ".host";
    EXPECT_EQ(ReadFile(box / "new" / name), cases[i].text) << name << " was changed or taken";
  }
  EXPECT_THAT(FilesIn(box / "cur"), testing::Contains(claimedCut));

  // The next fetches find them again but say nothing more.
  PostOfficeTransport other(dir.Path());
  {
    auto again = other.Fetch("ann@example.org");
    EXPECT_TRUE(again->Keys().empty());
    EXPECT_TRUE(again->Problems().empty()) << ::testing::PrintToString(again->Problems());
  }
  // A message written out in full since is received like any other.
  const std::string mended = *refused.begin();
  WriteFile(box / "new" / mended, whole);
  auto last = other.Fetch("ann@example.org");
  EXPECT_EQ(last->Keys(), std::vector<std::string>{mended});
  EXPECT_TRUE(last->Problems().empty()) << ::testing::PrintToString(last->Problems());
  EXPECT_EQ(last->Read(mended).message.subject, "whole");
}

// A mailbox folder that is there as something other than a folder is an
// error naming it, never a mailbox without mail.
TEST_F(PostOffice, AMailboxFolderThatIsNotAFolderIsAnErrorNamingIt) {
  // Runs for the mailbox folder itself and for each of its three subfolders, with a plain file
  // where that folder should be. Fetch must throw an error naming exactly that path and leave the
  // file's contents untouched.
  for (const char* part : {"", "new", "cur", "tmp"}) {
    SCOPED_TRACE(std::string("part: ") + part);
    // The empty part uses "box" as the local part, so each round works on its own mailbox.
    const std::string address = std::string(*part ? part : "box") + "@example.org";
    const fs::path box = office.MailboxPath(address);
    const fs::path file = *part ? box / part : box;
    // For a subfolder, the other two are created as real folders and the one under test is
    // replaced, so only that path is wrong.
    if (*part) {
      for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(box / sub);
      fs::remove(file);
    }
    WriteFile(file, "not a folder");
    try {
      office.Fetch(address);
      ADD_FAILURE() << "fetched from a mailbox with a file for " << file;
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), "The mailbox folder " + file.string() + " is not a folder.");
    }
    EXPECT_EQ(ReadFile(file), "not a folder");
  }
}

TEST_F(PostOffice, SendErrors) {
  // Send needs at least one non-blank recipient. Fetch with an empty address returns nothing
  // instead of throwing.
  EXPECT_THROW(office.Send(Message("x"), {}), TransportError);
  EXPECT_THROW(office.Send(Message("x"), {" ", ""}), TransportError);
  EXPECT_TRUE(office.Fetch("")->Keys().empty());

  // A recipient that is not an address stops the whole message.
  for (const std::string bad : {"bob", "not an address", "a@b@example.org", "x@nodot"}) {
    // Every recipient is checked before anything is delivered. The error quotes the bad one,
    // Delivered() is empty, and no mailbox is made for the valid recipient.
    try {
      office.Send(Message("x"), {"ann@example.org", bad});
      FAIL() << "expected TransportError for " << bad;
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("not an e-mail address: \"" + bad + "\""));
      EXPECT_TRUE(e.Delivered().empty());
    }
  }
  EXPECT_TRUE(office.ListMailboxes().empty());

  // A delivery that fails for some names them and those that got it.
  WriteFile(dir.Path() / "full@example.org", "a file where the mailbox should be");
  try {
    // A file named like the mailbox blocks one recipient. The error names that recipient,
    // Delivered() lists the one that got the message, and that copy stays fetchable.
    office.Send(Message("part"), {"ann@example.org", "full@example.org"});
    FAIL() << "expected TransportError";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("full@example.org"));
    EXPECT_EQ(e.Delivered(), std::vector<std::string>{"ann@example.org"});
  }
  EXPECT_EQ(office.TakeAll("ann@example.org").size(), 1u);
  fs::remove(dir.Path() / "full@example.org");

  // A root that is a file cannot hold mailboxes.
  WriteFile(dir.Path() / "file", "x");
  // With a file as the root, every recipient fails and the error names each. Fetching and listing
  // then return empty instead of throwing.
  PostOfficeTransport broken(dir.Path() / "file");
  try {
    broken.Send(Message("x"), {"ann@example.org", "bob@example.org"});
    FAIL() << "expected TransportError";
  } catch (const TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("ann@example.org"));
    EXPECT_THAT(e.what(), HasSubstr("bob@example.org"));
  }
  EXPECT_TRUE(broken.TakeAll("ann@example.org").empty());
  EXPECT_TRUE(broken.ListMailboxes().empty());
}

}  // namespace
}  // namespace host
