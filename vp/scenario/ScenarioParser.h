// Reading a scenario file.
#pragma once

#include <stdexcept>
#include <string>

#include "scenario/Scenario.h"

namespace vp {

// A malformed scenario: the file, the 1-based line (0 when no line applies) and what is wrong.
class ScenarioError : public std::runtime_error {
public:
  ScenarioError(std::string file, int line, std::string what);
  const std::string &file() const { return file_; }
  int line() const { return line_; }
  // "FILE:LINE: WHAT", the one line that the tool prints.
  std::string describe() const;

private:
  std::string file_;
  int line_;
};

// Parses the TOML scenario at `path`. Throws ScenarioError for broken TOML, an unknown key or
// table, a value of the wrong type or out of range, an unknown fn, status name or PCI function.
Scenario ParseScenarioFile(const std::string &path);

// The same for text already in memory; `path` names it in errors.
Scenario ParseScenarioText(const std::string &text, const std::string &path);

} // namespace vp
