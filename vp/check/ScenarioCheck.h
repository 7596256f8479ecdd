// Scenario mistakes that are legal TOML but cannot be meant: found in the file itself (the same
// register twice, a register of an absent function, a width that the module never uses at a
// register it knows, a [[reg]] on the configuration ports) and by watching a run (a script that
// is never read, script entries that the run never reaches, a width that no access of the run uses
// at that place).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scenario/Scenario.h"
#include "trace/TraceSink.h"

namespace vp {

struct Finding {
  int line = 0;     // the [[reg]] table's line
  std::string what; // the table, e.g. "[[reg]] pci 0:22.0 offset 0x44 width 32"
  std::string why;  // what is wrong with it
};

// Watches a run of `scenario` (as a TraceSink) and reports the findings afterwards.
class ScenarioChecker : public TraceSink {
public:
  explicit ScenarioChecker(const Scenario &scenario);
  void onEvent(const TraceRecord &r) override;
  // Every finding, in file order: those of the file, and those of the run watched so far.
  std::vector<Finding> findings() const;

private:
  using Place = std::tuple<int, uint64_t>; // RegisterScript::Space, address or PCI key
  void accessed(const Place &place, unsigned width, bool read);

  const Scenario &scenario_;
  std::map<Place, uint8_t> widths_;                      // widths used, a bit per 8/16/32
  std::map<std::pair<Place, unsigned>, uint64_t> reads_; // reads by place and width
  uint32_t configAddress_ = 0;                           // what 0xCF8 holds
};

// "FILE:LINE: WHAT: WHY", the line that `check` prints.
std::string FormatFinding(const std::string &file, const Finding &f);

} // namespace vp
