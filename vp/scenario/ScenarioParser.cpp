/*
 * Turns TOML text into a Scenario: a shape check, the toml++ parse, then a walk over the root
 * table that hands each known table to its own reader. A file is first read into memory, with
 * kMaxScenarioBytes as the limit, and then takes the same path as text. Mistakes leave as
 * exceptions, so a caller never receives a partly filled Scenario.
 */
#include "scenario/ScenarioParser.h"

#include "common/InputFile.h"
#include "scenario/ScenarioReading.h"
#include "scenario/TomlShape.h"

namespace vp::scenario_file {

Scenario Parser::parse(const toml::table &root) {
  Scenario s;
  s.path = path_;
  for (const Entry &e : InFileOrder(root)) {
    const std::string name(e.key->str());
    if (name == "platform") {
      parsePlatform(table("", name, *e.key, *e.node), s.platform);
    } else if (name == "pei") {
      parsePei(table("", name, *e.key, *e.node), s.pei);
    } else if (name == "ppi") {
      parsePpi(table("", name, *e.key, *e.node), s.ppi);
    } else if (name == "reg") {
      for (const toml::table *t : tableArray(name, *e.key, *e.node)) {
        s.regs.push_back(parseReg(*t));
      }
    } else if (name == "hob") {
      size_t bytes = 0;
      for (const toml::table *t : tableArray(name, *e.key, *e.node)) {
        s.hobs.push_back(parseHob(*t));
        // Both limits are tested after each HOB, so the error carries the line of the one that
        // crosses the limit: the 1024th HOB is still accepted, the 1025th is not.
        bytes += s.hobs.back().length;
        if (s.hobs.size() > kMaxSeededHobs) {
          fail(s.hobs.back().line,
               "[[hob]]: more than " + std::to_string(kMaxSeededHobs) + " HOBs are seeded");
        }
        if (bytes > kMaxSeededHobBytes) {
          fail(s.hobs.back().line, "[[hob]]: the seeded HOBs' lengths add up to more than " +
                                       Hex(kMaxSeededHobBytes) + " bytes");
        }
      }
    } else if (name == "call") {
      for (const toml::table *t : tableArray(name, *e.key, *e.node)) {
        s.calls.push_back(parseCall(*t));
      }
    } else if (e.node->is_table()) {
      fail(LineOf(*e.key), "unknown table [" + name + "]");
    } else if (e.node->is_array_of_tables() && !e.node->as_array()->empty()) {
      // An empty array holds no table to name, so it is reported as an unknown key below.
      fail(LineOf(*e.key), "unknown table [[" + name + "]]");
    } else {
      fail(LineOf(*e.key), "unknown key " + Quoted(name));
    }
  }
  return s;
}

} // namespace vp::scenario_file

namespace vp {

Scenario ParseScenarioText(const std::string &text, const std::string &path) {
  CheckTomlShape(text, path);
  toml::table root;
  try {
    root = toml::parse(std::string_view(text), std::string_view(path));
  } catch (const toml::parse_error &e) {
    // Converts the library's exception so that syntax errors reach callers as the same type as the
    // parser's own errors, with path and line.
    throw InputError(path, static_cast<int>(e.source().begin.line),
                     "invalid TOML: " + std::string(e.description()));
  }
  return scenario_file::Parser(path).parse(root);
}

Scenario ParseScenarioFile(const std::string &path) {
  return ParseScenarioText(ReadInputFile(path, kMaxScenarioBytes), path);
}

} // namespace vp
