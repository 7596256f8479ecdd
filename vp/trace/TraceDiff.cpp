#include "trace/TraceDiff.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "common/Errors.h"
#include "common/Printable.h"
#include "trace/Trace.h"

namespace vp {
namespace {

constexpr size_t kMaxLine = 1u << 20;

// A trace file read one event at a time.
class Reader {
public:
  explicit Reader(const std::string &path) : path_(path) {
    file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      throw InputError(path, 0, std::string("cannot open: ") + std::strerror(errno));
    }
  }
  ~Reader() {
    if (file_ != nullptr && file_ != stdin) {
      std::fclose(file_);
    }
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next event's line, or nothing at the end of the file.
  std::optional<std::string> next() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
      any = true;
      if (c == '\n') {
        break;
      }
      if (line.size() >= kMaxLine) {
        throw InputError(path_, line_ + 1, "line longer than 1 MiB: not a trace");
      }
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) {
      throw InputError(path_, line_ + 1, "cannot read the file");
    }
    if (!any) {
      return std::nullopt;
    }
    ++line_;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }

  // The event of `line` as JSON, or InputError.
  Json parse(const std::string &line) const {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      throw InputError(path_, line_, "not a JSON object: not a JSON Lines trace");
    }
    return j;
  }

  int line() const { return line_; }

private:
  std::string path_;
  std::FILE *file_;
  int line_ = 0;
};

} // namespace

int DiffTraces(const std::string &a, const std::string &b, std::ostream &out, size_t context) {
  Reader ra(a);
  Reader rb(b);
  std::deque<std::string> before;
  for (size_t event = 1;; ++event) {
    std::optional<std::string> la = ra.next();
    std::optional<std::string> lb = rb.next();
    if (!la && !lb) {
      return 0;
    }
    const bool same = la && lb && ra.parse(*la) == rb.parse(*lb);
    if (same) {
      before.push_back(*la);
      if (before.size() > context) {
        before.pop_front();
      }
      continue;
    }
    out << Printable(a) << " and " << Printable(b) << " differ at event " << event << ":\n";
    size_t n = event - before.size();
    for (const std::string &l : before) {
      out << "  " << n++ << "  " << Printable(l) << '\n';
    }
    out << "- " << event << "  " << (la ? Printable(*la) : "(end of " + Printable(a) + ")") << '\n';
    out << "+ " << event << "  " << (lb ? Printable(*lb) : "(end of " + Printable(b) + ")") << '\n';
    for (size_t k = 1; k <= context; ++k) {
      la = la ? ra.next() : std::nullopt;
      lb = lb ? rb.next() : std::nullopt;
      if (la) {
        out << "- " << event + k << "  " << Printable(*la) << '\n';
      }
      if (lb) {
        out << "+ " << event + k << "  " << Printable(*lb) << '\n';
      }
    }
    return 1;
  }
}

} // namespace vp
