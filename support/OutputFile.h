// Writing the output file of a host tool (cpboot-vp, cpboot-vp-plot, cpboot-fv, cpboot-image)
// so that no failure and no mistaken command line damages a file:
//   - an output that is also one of the tool's inputs (the same file: st_dev and st_ino) is
//     refused before anything is opened for writing;
//   - a regular file, or a name that does not exist yet, is written to a new temporary file
//     that mkstemp creates (O_EXCL, a random name) in the directory of the file the name leads
//     to, and renamed over it only once every byte is written and synced; a failure, or an
//     output never committed, removes the temporary file and leaves the target as it was;
//   - a symlink is followed: the file it leads to is replaced and the link stays a link; a
//     symlink that leads nowhere is refused;
//   - a FIFO or a device node (character or block) is written through, opened as it is and never
//     replaced by a regular file; what a failed write sent to it stays sent;
//   - a directory, or anything else, is refused.
// Plain C++17 and POSIX, no other dependency: the tools link it as a library or compile it in.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

// An output refused before anything was written (the tools exit 2): the message is one line that
// names the path (control characters escaped as \xNN) and the reason.
class OutputRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An output that could not be written (the tools exit 1): one line naming the path and the
// system's reason. A regular target is then as it was before.
class OutputFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// `path` as one line for a message: control characters and bytes from 0x7F as \xNN.
std::string PrintablePath(const std::string &path);

// Throws OutputRefused when `output` names the same file (st_dev and st_ino, through symlinks)
// as one of `inputs`. "-" in `inputs` is standard input. Names that do not exist are skipped.
void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs);

// An output being written. Construction checks and opens it; commit() puts it in place.
class OutputFile {
public:
  // Checks `path` against `inputs` (RefuseInputAsOutput) and opens it as the comment at the top
  // says. Throws OutputRefused for an output refused, OutputFailed when it cannot be opened or
  // the temporary file cannot be created. Opening a FIFO waits for its reader.
  explicit OutputFile(const std::string &path, const std::vector<std::string> &inputs = {});
  // Without commit(): removes the temporary file, leaving a regular target as it was.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // The buffered stream to write to; nullptr once committed or discarded. A write error shows
  // in ferror() and makes commit() fail.
  std::FILE *stream() const { return stream_; }
  // Writes `size` bytes of `data` to stream(). Throws OutputFailed when that fails.
  void write(const void *data, std::size_t size);
  // Flushes, syncs and closes; a regular output is given the target's permissions (a new one
  // 0666 less the umask) and renamed over the target. Throws OutputFailed when any step fails,
  // the temporary file then removed.
  void commit();
  // Closes without committing: a regular target stays as it was.
  void discard();
  // True when the output is a FIFO or a device written through, not replaced.
  bool writesThrough() const { return through_; }
  // The name as given, for messages.
  const std::string &path() const { return path_; }

private:
  [[noreturn]] void fail(const std::string &what, int error);

  std::string path_;      // as given
  std::string target_;    // the regular file that commit() replaces (symlinks followed)
  std::string temporary_; // the mkstemp file beside target_; empty when written through
  std::FILE *stream_ = nullptr;
  unsigned mode_ = 0; // the permissions the committed file gets
  bool through_ = false;
};

// Writes the `size` bytes at `data` to `path` through an OutputFile and commits them. Throws as
// OutputFile does.
void WriteOutputFile(const std::string &path, const void *data, std::size_t size,
                     const std::vector<std::string> &inputs = {});

} // namespace support
