/*
 * Reads a whole file into memory, or throws an error whose kind says why not. The path is examined
 * by name, opened, then examined again through the descriptor, and both looks must agree before a
 * byte is read. The byte form copies the result of the text form, so it shares these checks.
 */
#include "support/InputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {
namespace {

using Kind = InputFileError::Kind;

[[noreturn]] void Refuse(Kind kind, const std::string &what) {
  throw InputFileError(kind, what);
}

[[noreturn]] void CannotOpen(int error) {
  Refuse(Kind::Open, std::string("cannot open: ") + std::strerror(error));
}

void CheckKind(const struct stat &st, std::size_t maxBytes) {
  if (S_ISDIR(st.st_mode)) {
    Refuse(Kind::Directory, "cannot open: is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(Kind::NotRegular, "cannot open: not a regular file");
  }
  // Tested last, since the size is meaningful here only for a regular file.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    Refuse(Kind::TooLarge, "the file is larger than " + std::to_string(maxBytes) + " bytes");
  }
}

// Closes the descriptor on every way out.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

} // namespace

std::string ReadInputText(const std::string &path, std::size_t maxBytes) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    CannotOpen(errno);
  }
  CheckKind(named, maxBytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    CannotOpen(errno);
  }
  const Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    CannotOpen(errno);
  }
  CheckKind(st, maxBytes);
  // Device and inode number together identify a file, whatever its name.
  if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
    Refuse(Kind::Changed, "the file changed while it was read");
  }
  // One byte more than fstat saw: a file that grew since is seen to be larger than it said.
  const auto expected = static_cast<std::size_t>(st.st_size);
  std::string data(expected + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A signal interrupted the call before it read anything, so it is repeated.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Refuse(Kind::Read, "cannot read the file");
    }
    if (n == 0) {
      break;
    }
    // A read may return fewer bytes than asked for, hence the loop.
    got += static_cast<std::size_t>(n);
  }
  // With 100 bytes expected the buffer holds 101: a count of 101 means the file grew, 99 that it
  // shrank.
  if (got != expected) {
    Refuse(Kind::Changed, "the file changed while it was read");
  }
  data.resize(got);
  return data;
}

std::vector<std::uint8_t> ReadInputBytes(const std::string &path, std::size_t maxBytes) {
  const std::string text = ReadInputText(path, maxBytes);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace support
