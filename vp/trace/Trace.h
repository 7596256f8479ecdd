// The trace of a run: one JSON object per event, in the order things happened. Every object
// starts with "ev" and "t_us"; the fields of each kind are documented in docs/trace-format.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vp {

using Json = nlohmann::ordered_json;

class Trace {
public:
  // Appends an event of kind `ev` at virtual time `tUs`; `fields` (an object) follow ev and t_us.
  void add(const std::string &ev, uint64_t tUs, const Json &fields = Json::object());
  const std::vector<Json> &events() const { return events_; }

private:
  std::vector<Json> events_;
};

} // namespace vp
