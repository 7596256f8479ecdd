/*
 * Reads a whole regular file of limited size. The kind and size are checked with stat before the
 * open, so a pipe or directory is never opened and no buffer is made for a file over the limit.
 */
#include "common/InputFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "common/Errors.h"

namespace vp {

std::string ReadInputFile(const std::string &path, size_t maxBytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    throw InputError(path, 0, "cannot open: is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    throw InputError(path, 0, "cannot open: not a regular file");
  }
  const std::string tooLarge = "the file is larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    throw InputError(path, 0, tooLarge);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
  }
  // One byte more than stat saw: a file that grew since is seen to be larger than it said.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Asking for one byte too many makes a normal read end early, which sets eof and fail; only bad
  // means an error. A 10-byte file gives 10 of 11 bytes.
  if (in.bad()) {
    throw InputError(path, 0, "cannot read the file");
  }
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > static_cast<size_t>(st.st_size) || !in.eof()) {
    throw InputError(path, 0, "the file changed while it was read");
  }
  return data;
}

} // namespace vp
