#include "trace/Trace.h"

namespace vp {

void Trace::add(const std::string &ev, uint64_t tUs, const Json &fields) {
  Json e = Json::object();
  e["ev"] = ev;
  e["t_us"] = tUs;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    e[it.key()] = it.value();
  }
  events_.push_back(std::move(e));
}

} // namespace vp
