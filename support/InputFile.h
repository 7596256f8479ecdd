// Reading a file that the user named (a scenario, an image, a firmware volume), which may be
// anything: only a regular file no larger than a cap is read. The path is checked with stat()
// before it is opened (so no FIFO, device or directory is ever opened, which could block or act),
// then opened without blocking and checked again, so that a file swapped in between is refused too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

// Why an input file was refused. The message is one line without the path (each tool adds it as
// its own messages do): "cannot open: <reason>", "cannot open: is a directory", "cannot open: not
// a regular file", "the file is larger than N bytes", "cannot read the file" or "the file changed
// while it was read".
class InputFileError : public std::runtime_error {
public:
  enum class Kind { Open, Directory, NotRegular, TooLarge, Read, Changed };
  InputFileError(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

// The whole of the regular file at `path` (symlinks followed). Throws InputFileError when it
// cannot be opened, is a directory or anything else but a regular file, is larger than
// `maxBytes`, cannot be read, or grows or shrinks while it is read.
std::string ReadInputText(const std::string &path, std::size_t maxBytes);

// As ReadInputText(), as bytes.
std::vector<std::uint8_t> ReadInputBytes(const std::string &path, std::size_t maxBytes);

} // namespace support
