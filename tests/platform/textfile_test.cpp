/*
 * Tests the text-file helpers: whole-file writes that replace the old content, leave no extra
 * file, and keep the mode and any symbolic link of the file they replace; appends; byte-exact
 * reads; reads with a size bound; exact comparison; and listing a folder by file ending. Errors
 * are FileError values whose what() is "<reason>: <path>", with reason() and path() also available
 * on their own. Each test works in its own scratch folder. BoundedFileTest reuses the same fixture
 * unchanged.
 */
#include "platform/textfile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/scratch.hpp"

namespace platform {
namespace {

using ::testing::ElementsAre;

class TextFileTest : public ::testing::Test {
 protected:
  // Some tests chmod a folder to 0555. The destructor adds owner permissions back to every folder
  // under the scratch folder so that Remove can delete their contents. The error_code overloads
  // keep a failed walk or chmod from throwing out of the destructor.
  ~TextFileTest() override {
    // Folders a test made read-only are opened up again so they can go.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    scratch_.Remove();
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Sorted, so the ElementsAre checks do not depend on the order in which the directory lists
    // its entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_{"textfile"};
  const std::filesystem::path dir_ = scratch_.Path();
};

TEST_F(TextFileTest, WriteReplacesTheWholeFile) {
  // The durable writer and the one for short-lived files replace alike.
  for (auto write : {&WriteTextFile, &WriteScratchFile}) {
    const auto file = dir_ / "body.pxs";
    // The first content is longer than the second. A write that only overwrote bytes in place
    // would leave a tail, and "short" would not read back alone.
    write(file, "a long first content\r\n");
    write(file, "short");
    EXPECT_EQ(ReadTextFile(file), "short");
    EXPECT_THAT(Listing(), ElementsAre("body.pxs"));  // no temporary file left over
    std::filesystem::remove(file);
  }
}

TEST_F(TextFileTest, AppendAddsToTheEndAndCreatesTheFile) {
  const auto file = dir_ / "errors.log";
  AppendTextFile(file, "line 1\r\n");
  AppendTextFile(file, "line 2\r\n");
  EXPECT_EQ(ReadTextFile(file), "line 1\r\nline 2\r\n");
  // WriteTextFile replaces what the appends built up, and the next append adds after the new
  // content.
  WriteTextFile(file, "fresh");
  AppendTextFile(file, "+more");
  EXPECT_EQ(ReadTextFile(file), "fresh+more");
}

TEST_F(TextFileTest, BytesRoundTripUnchanged) {
  // The 16 is an explicit length that keeps the embedded NUL. With the CR LF, the bare LF and the
  // bytes above 0x7F, this checks that reads return exactly the bytes written, with no newline
  // conversion.
  const std::string text = std::string("crlf\r\nlf\nnul\0end", 16) + "\x9d" "me@x.org" "\x9e" + "\xc4\x85";
  const auto file = dir_ / "rec.pxs";
  WriteTextFile(file, text);
  EXPECT_EQ(ReadTextFile(file), text);
  // 3 * 65536 + 17 = 196625 bytes: more than one 64 KiB block, ending 17 bytes into the next one.
  std::string big(3 * 65536 + 17, 'x');
  WriteTextFile(file, big);
  EXPECT_EQ(ReadTextFile(file), big);
}

TEST_F(TextFileTest, EmptyTextMakesAnEmptyFile) {
  const auto written = dir_ / "written.txt";
  const auto appended = dir_ / "appended.txt";
  // Even empty text creates the file, both for a write and for an append.
  WriteTextFile(written, "");
  AppendTextFile(appended, "");
  for (const auto& f : {written, appended}) {
    EXPECT_TRUE(FileExists(f)) << f;
    EXPECT_EQ(std::filesystem::file_size(f), 0u) << f;
    EXPECT_EQ(ReadTextFile(f), "") << f;
  }
}

TEST_F(TextFileTest, MissingFolderErrorNamesThePath) {
  const auto file = dir_ / "no" / "such" / "errors.log";
  const std::vector<std::function<void()>> calls = {
      [&] { WriteTextFile(file, "x"); },
      [&] { AppendTextFile(file, "x"); },
      [&] { ReadTextFile(file); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      calls[i]();
      ADD_FAILURE() << "call " << i << " succeeded";
    } catch (const FileError& e) {
      // "Path not found" (a missing folder) is a different reason from "File not found" (a missing
      // file in a folder that exists).
      EXPECT_EQ(std::string(e.what()), "Path not found: " + file.string()) << i;
      EXPECT_EQ(e.path(), file);
      EXPECT_EQ(e.reason(), "Path not found");
    }
  }
  // None of the three calls created the missing folders.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(TextFileTest, MissingFileInAnExistingFolder) {
  const auto file = dir_ / "rec.pxs";
  try {
    ReadTextFile(file);
    ADD_FAILURE() << "read a missing file";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + file.string());
  }
  EXPECT_FALSE(FileExists(file));
  // DeleteFile returns false rather than throwing, both for a missing file and for a missing
  // folder.
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(dir_ / "no" / "such.txt"));
}

TEST_F(TextFileTest, FoldersAreNotFiles) {
  const auto sub = dir_ / "sub";
  std::filesystem::create_directory(sub);
  // FileExists is false for a folder. Every call below, DeleteFile included, throws "Is a
  // directory" and leaves the folder in place.
  EXPECT_FALSE(FileExists(sub));
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { WriteTextFile(sub, "x"); },
           [&] { AppendTextFile(sub, "x"); },
           [&] { ReadTextFile(sub); },
           [&] { DeleteFile(sub); },
       }) {
    try {
      call();
      ADD_FAILURE() << "a folder was used as a file";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Is a directory: " + sub.string());
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  // A trailing slash names the folder itself, so the write is refused.
  EXPECT_THROW(WriteTextFile(dir_.string() + "/", "x"), FileError);
}

TEST_F(TextFileTest, ExistsAndDelete) {
  // A std::string and a C string are accepted as paths as well as std::filesystem::path.
  const std::string file = (dir_ / "Update.exe").string();  // plain strings work as paths
  EXPECT_FALSE(FileExists(file));
  WriteTextFile(file, "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file.c_str()));
}

TEST_F(TextFileTest, ReplacementKeepsThePermissions) {
  const auto file = dir_ / "body.pxs";
  WriteTextFile(file, "old");
  ::chmod(file.c_str(), 0640);
  // The mode was set to 0640 after the first write, and the replacement must carry it over.
  WriteTextFile(file, "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(TextFileTest, ReplacementWritesThroughASymbolicLink) {
  const auto real = dir_ / "real.txt";
  const auto link = dir_ / "link.txt";
  WriteTextFile(real, "old");
  std::filesystem::create_symlink(real, link);
  // Writing through the link replaces the target's content. The link stays a link, and the folder
  // gains no file.
  WriteTextFile(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadTextFile(real), "new");
  EXPECT_THAT(Listing(), ElementsAre("link.txt", "real.txt"));
}

TEST_F(TextFileTest, UnwritableFolderIsReported) {
  // Root ignores the folder's 0555 mode, so the refusal below could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const auto locked = dir_ / "locked";
  std::filesystem::create_directory(locked);
  const auto existing = locked / "existing.txt";
  WriteTextFile(existing, "old");
  ::chmod(locked.c_str(), 0555);

  const auto file = locked / "new.txt";
  try {
    // The folder is 0555, so no new entry can be made in it and the write fails with "Permission
    // denied".
    WriteTextFile(file, "x");
    ADD_FAILURE() << "wrote into a read-only folder";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Permission denied: " + file.string());
  }
  // A writable file in that folder is still replaced, in place.
  WriteTextFile(existing, "new");
  // This succeeds in the same folder where creating a file was just refused, so replacing an
  // existing writable file needs no new entry.
  EXPECT_EQ(ReadTextFile(existing), "new");
}

// Reading with a bound, comparing without reading more than needed, and
// listing a folder's files by their ending.
class BoundedFileTest : public TextFileTest {};

TEST_F(BoundedFileTest, ABoundRefusesALargerFileAndReadsASmallerOne) {
  WriteTextFile(dir_ / "f", "12345");
  // A bound equal to the size is accepted: the 5-byte file reads with bound 5, and bound 4 throws
  // "File too large".
  EXPECT_EQ(ReadTextFile(dir_ / "f", 5), "12345");
  try {
    ReadTextFile(dir_ / "f", 4);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.reason(), "File too large");
  }
}

TEST_F(BoundedFileTest, FileHoldsOnlyExactlyTheText) {
  WriteTextFile(dir_ / "f", "abc");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abc", true}, {"ab", false}, {"abcd", false}, {"abd", false}, {"", false}};
  for (const auto& [text, holds] : cases) EXPECT_EQ(FileHolds(dir_ / "f", text), holds) << text;
  // A missing file gives false, not an error. A folder, below, throws.
  EXPECT_FALSE(FileHolds(dir_ / "missing", ""));
  WriteTextFile(dir_ / "empty", "");
  EXPECT_TRUE(FileHolds(dir_ / "empty", ""));
  EXPECT_THROW(FileHolds(dir_, "x"), FileError);  // a folder
}

TEST_F(BoundedFileTest, FilesEndingWithListsMatchingRegularFilesSorted) {
  std::filesystem::create_directories(dir_ / "sub.vcf");
  // The expectation shows how the ending is matched: case-insensitively (a.VCF matches), hidden
  // files are included, c.vcf.tmp does not match, and the folder sub.vcf is left out as not a
  // regular file. Names come back sorted.
  for (const char* name : {"b.vcf", "a.VCF", "c.vcf.tmp", "d.txt", ".hidden.vcf"}) WriteTextFile(dir_ / name, "x");
  std::vector<std::string> names;
  for (const auto& p : FilesEndingWith(dir_, ".vcf")) names.push_back(p.filename());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.vcf", "a.VCF", "b.vcf"}));
  // A folder that does not exist throws rather than giving an empty list.
  EXPECT_THROW(FilesEndingWith(dir_ / "none", ".vcf"), FileError);
}

}  // namespace
}  // namespace platform
