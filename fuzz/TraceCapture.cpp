#include "TraceCapture.h"

#include <cstring>

#include "trace/JsonlSink.h"

namespace cpboot_fuzz {

void JsonlText::onEvent(const vp::TraceRecord &r) {
  vp::AppendJson(r, text_);
  text_.push_back('\n');
  if (next_ != nullptr) {
    next_->onEvent(r);
  }
}

void JsonlCompare::onEvent(const vp::TraceRecord &r) {
  if (differs_) {
    return;
  }
  ++lines_;
  line_.clear();
  vp::AppendJson(r, line_);
  line_.push_back('\n');
  if (expected_.size() - at_ >= line_.size() &&
      std::memcmp(expected_.data() + at_, line_.data(), line_.size()) == 0) {
    at_ += line_.size();
    return;
  }
  differs_ = true;
  line_.pop_back();
  got_ = line_;
}

bool JsonlCompare::expectedLine(size_t at, std::string &out) const {
  if (at >= expected_.size()) {
    return false;
  }
  const size_t nl = expected_.find('\n', at);
  out.assign(expected_, at, nl == std::string::npos ? std::string::npos : nl - at);
  return true;
}

std::string JsonlCompare::difference(const char *mine, const char *theirs) const {
  std::string expected;
  const bool hasExpected = expectedLine(at_, expected);
  if (!differs_ && !hasExpected) {
    return "";
  }
  return "line " + std::to_string(differs_ ? lines_ : lines_ + 1) + "\n  " + mine + ":   " +
         (differs_ ? got_ : "(end)") + "\n  " + theirs + ": " + (hasExpected ? expected : "(end)");
}

} // namespace cpboot_fuzz
