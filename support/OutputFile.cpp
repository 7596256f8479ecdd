/*
 * Writes an output in one of two modes, which the constructor picks from what the path leads to. A
 * regular or new target gets a temporary file that commit() renames into place; a FIFO or device
 * is opened itself, then flushed and closed. A null stream means the output is finished, and a
 * non-empty temporary name means a file is still to be removed. discard() clears both, so the
 * destructor can run it again without effect.
 */
#include "support/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Hex.h"

namespace support {

namespace {

// Zero means that no system reason is known, and adds nothing to the message.
std::string Reason(int error) {
  return error != 0 ? std::string(": ") + std::strerror(error) : "";
}

// The directory part of `path` ("." for a bare name), with its trailing slash.
std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string PrintablePath(const std::string &path) {
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      AppendEscapedByte(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) {
    return; // a new file: no input can be it
  }
  for (const std::string &input : inputs) {
    struct stat in {};
    // Standard input has no path here, so its open descriptor is examined instead.
    const int rc = input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in);
    if (rc == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      throw OutputRefused(PrintablePath(output) + ": the output is also an input (" +
                          (input == "-" ? std::string("standard input") : PrintablePath(input)) +
                          "); write it to another file");
    }
  }
}

OutputFile::OutputFile(const std::string &path, const std::vector<std::string> &inputs)
    : path_(path) {
  const std::string shown = PrintablePath(path);
  if (path.empty()) {
    throw OutputRefused("the output file's name is empty");
  }
  RefuseInputAsOutput(path, inputs);

  struct stat link {};
  // lstat sees the link itself, so a symlink that leads nowhere is not taken for a new file.
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) {
      throw OutputFailed(shown + ": cannot be written" + Reason(errno));
    }
    target_ = path; // a new file
    // The umask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp gives its file owner-only access, so the usual mode is worked out for commit(): a
    // umask of 022 gives 0644.
    mode_ = 0666u & ~static_cast<unsigned>(mask);
  } else {
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) {
      throw OutputRefused(shown + ": a symlink that leads to no file (" + std::strerror(errno) +
                          "); refused as an output");
    }
    if (S_ISDIR(st.st_mode)) {
      throw OutputRefused(shown + ": a directory; refused as an output");
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        throw OutputFailed(shown + ": cannot be written" + Reason(errno));
      }
      stream_ = ::fdopen(fd, "wb");
      if (stream_ == nullptr) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        throw OutputFailed(shown + ": cannot be written" + Reason(error));
      }
      through_ = true;
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      throw OutputRefused(shown + ": neither a regular file, a FIFO nor a device; refused as an "
                                  "output");
    }
    target_ = path;
    if (S_ISLNK(link.st_mode)) {
      char resolved[PATH_MAX];
      // Renaming over the link's own name would replace the link, so the final file's path is
      // needed.
      if (::realpath(path.c_str(), resolved) == nullptr) {
        throw OutputFailed(shown + ": cannot be written" + Reason(errno));
      }
      target_ = resolved;
    }
    mode_ = static_cast<unsigned>(st.st_mode) & 07777u;
  }

  const std::string dir = DirectoryOf(target_);
  // Being in the target's directory lets rename() work within one file system. For "out/a.bin" the
  // pattern is "out/.a.bin.XXXXXX", and mkstemp fills in the real name in place.
  std::string name = dir + "." + BaseOf(target_) + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw OutputFailed(shown + ": cannot create a temporary file in " + PrintablePath(dir) +
                       Reason(errno));
  }
  temporary_ = name;
  stream_ = ::fdopen(fd, "wb");
  // The destructor does not run when a constructor throws, so the clean-up is done here.
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    throw OutputFailed(shown + ": cannot be written" + Reason(error));
  }
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::fail(const std::string &what, int error) {
  discard();
  throw OutputFailed(PrintablePath(path_) + ": " + what + Reason(error));
}

void OutputFile::write(const void *data, std::size_t size) {
  if (stream_ == nullptr) {
    throw OutputFailed(PrintablePath(path_) + ": written after it was closed");
  }
  if (size != 0 && std::fwrite(data, 1, size, stream_) != size) {
    fail("cannot be written", errno);
  }
}

void OutputFile::commit() {
  if (stream_ == nullptr) {
    throw OutputFailed(PrintablePath(path_) + ": committed after it was closed");
  }
  // Keeps an older, unrelated error from being reported as the reason.
  errno = 0;
  if (std::fflush(stream_) != 0) {
    fail("cannot be written", errno);
  }
  // A flush can succeed after an earlier failed write through stream(); the error flag remembers
  // it, but errno may no longer hold its reason.
  if (std::ferror(stream_) != 0) {
    fail("cannot be written", 0);
  }
  if (through_) {
    std::FILE *stream = stream_;
    // Cleared before fclose(), which ends the stream even when it fails; discard() must not close
    // it again.
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
      throw OutputFailed(PrintablePath(path_) + ": cannot be written" + Reason(errno));
    }
    return;
  }
  const int fd = ::fileno(stream_);
  // Set before the rename, so that the target's name never shows the temporary file's permissions.
  if (::fchmod(fd, static_cast<mode_t>(mode_)) != 0) {
    fail("cannot set the permissions", errno);
  }
  // The data must be on storage before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    fail("cannot be written", errno);
  }
  std::FILE *stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw OutputFailed(PrintablePath(path_) + ": cannot be written" + Reason(error));
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw OutputFailed(PrintablePath(path_) + ": cannot be written" + Reason(error));
  }
  // The temporary name no longer exists, so discard() must have nothing to remove.
  temporary_.clear();
}

void OutputFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void WriteOutputFile(const std::string &path, const void *data, std::size_t size,
                     const std::vector<std::string> &inputs) {
  // If a later step throws, this object's destructor removes the temporary file.
  OutputFile out(path, inputs);
  out.write(data, size);
  out.commit();
}

} // namespace support
