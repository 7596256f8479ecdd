// Any bytes given to the scenario parser give a scenario or an InputError (the tool's one error
// line); never a crash, an abort, a hang, another exception or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "scenario/ScenarioParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    (void)vp::ParseScenarioText(text, "fuzz.toml");
  } catch (const vp::InputError &e) {
    if (e.describe().empty()) {
      cpboot_fuzz::Finding("an InputError without a message");
    }
  } catch (const std::exception &e) {
    cpboot_fuzz::Finding(std::string("the parser threw something but an InputError: ") + e.what());
  }
  return 0;
}
