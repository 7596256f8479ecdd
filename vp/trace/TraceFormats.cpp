// The registry of trace formats, with the two built in.
#include <mutex>

#include "trace/JsonlSink.h"
#include "trace/TextSink.h"
#include "trace/TraceSink.h"

namespace vp {
namespace {

std::unique_ptr<TraceSink> MakeJsonl(std::FILE *out, const FormatOptions &) {
  return std::make_unique<JsonlSink>(out);
}

std::unique_ptr<TraceSink> MakeText(std::FILE *out, const FormatOptions &options) {
  return std::make_unique<TextSink>(out, options);
}

// Built on first use, so a registration that runs during static initialization still finds both
// built-in formats in place ahead of it. Callers hold FormatsLock() while they touch the list.
std::vector<TraceFormat> &Formats() {
  static std::vector<TraceFormat> formats{
      {"text", "for a person: register fields decoded, poll loops folded, a summary", MakeText},
      {"jsonl", "JSON Lines: one object per event", MakeJsonl},
  };
  return formats;
}

std::mutex &FormatsLock() {
  static std::mutex m;
  return m;
}

} // namespace

void RegisterTraceFormat(const TraceFormat &format) {
  std::lock_guard<std::mutex> lock(FormatsLock());
  for (TraceFormat &f : Formats()) {
    if (std::string(f.name) == format.name) {
      // Overwriting in place keeps the order: a new "text" stays first in the list.
      f = format;
      return;
    }
  }
  Formats().push_back(format);
}

const TraceFormat *FindTraceFormat(const std::string &name) {
  std::lock_guard<std::mutex> lock(FormatsLock());
  for (const TraceFormat &f : Formats()) {
    if (name == f.name) {
      return &f;
    }
  }
  return nullptr;
}

std::vector<TraceFormat> TraceFormats() {
  std::lock_guard<std::mutex> lock(FormatsLock());
  // The copy is made before the lock is released, so the caller can walk it without locking; name
  // and description still point at the registrant's strings.
  return Formats();
}

} // namespace vp
