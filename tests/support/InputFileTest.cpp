// Input files: only a regular file within the cap is read; every other kind of file is refused
// with its reason, and a FIFO is refused without being opened (opening one waits for a writer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/InputFile.h"

namespace {

using Kind = support::InputFileError::Kind;

// Each test gets a fresh directory with an example of the file kinds it needs, built by SetUp and
// removed by TearDown, so no test sees what another one left.
class SupportInputFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array
    // and not a string literal.
    char name[] = "/tmp/supportlib.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    write("ten", "0123456789");
    write("empty", "");
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // Link targets are relative and resolve from the directory that holds the link, so "ten" and
    // "fifo" mean the files beside it. Nothing creates "nowhere", which leaves that link dangling.
    ASSERT_EQ(::symlink("ten", path("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", path("fifolink").c_str()), 0);
  }
  void TearDown() override {
    // unlink removes a link itself and not its target, so the order of names is free. The
    // directories come after, because rmdir removes only an empty one.
    for (const char *n : {"ten", "empty", "fifo", "link", "dangling", "fifolink"}) {
      ::unlink(path(n).c_str());
    }
    ::rmdir(path("dir").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  void write(const std::string &name, const std::string &text) const {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a test reads it.
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string dir_;
};

TEST_F(SupportInputFile, ReadsRegularFilesWithinTheCap) {
  // The cap is inclusive: ten bytes pass with a cap of 10, and an empty file passes with a cap of
  // 0.
  EXPECT_EQ(support::ReadInputText(path("ten"), 10), "0123456789");
  EXPECT_EQ(support::ReadInputText(path("ten"), 1u << 20), "0123456789");
  EXPECT_EQ(support::ReadInputText(path("link"), 10), "0123456789");
  EXPECT_EQ(support::ReadInputText(path("empty"), 0), "");
  const std::vector<std::uint8_t> bytes = support::ReadInputBytes(path("ten"), 10);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

TEST_F(SupportInputFile, RefusesEveryOtherFile) {
  struct Case {
    std::string path;
    std::size_t cap;
    Kind kind;
    const char *message;
  };
  // A link is judged by its target: "link" with a cap of 0 is too large because "ten" holds 10
  // bytes. "ten/below" uses a regular file as a directory, hence the system's "Not a directory"
  // text under Kind::Open.
  const Case cases[] = {
      {path("ten"), 9, Kind::TooLarge, "the file is larger than 9 bytes"},
      {path("link"), 0, Kind::TooLarge, "the file is larger than 0 bytes"},
      {path("dir"), 100, Kind::Directory, "cannot open: is a directory"},
      {path("fifo"), 100, Kind::NotRegular, "cannot open: not a regular file"},
      {path("fifolink"), 100, Kind::NotRegular, "cannot open: not a regular file"},
      {"/dev/null", 100, Kind::NotRegular, "cannot open: not a regular file"},
      {"/dev/zero", 100, Kind::NotRegular, "cannot open: not a regular file"},
      {path("missing"), 100, Kind::Open, "cannot open: No such file or directory"},
      {path("dangling"), 100, Kind::Open, "cannot open: No such file or directory"},
      {path("ten/below"), 100, Kind::Open, "cannot open: Not a directory"},
      {"", 100, Kind::Open, "cannot open: No such file or directory"},
  };
  for (const Case &c : cases) {
    try {
      support::ReadInputText(c.path, c.cap);
      // Reached only when nothing was thrown; without it a file that was wrongly read would pass
      // unnoticed.
      ADD_FAILURE() << c.path << " was read";
    } catch (const support::InputFileError &e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
      EXPECT_STREQ(e.what(), c.message) << c.path;
    }
  }
}

} // namespace
