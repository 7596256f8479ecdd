// PerformCoprocessorAction: which codes reset, with any first argument.
#include <gtest/gtest.h>

#include "harness/ScenarioHarness.h"

namespace cpboot_test {
namespace {

// Runs a table of action codes in one scenario for each choice of caller's services pointer, and
// checks that codes 1, 2 and 6 end in a write to the reset port while the others touch nothing.
// The reset is set not to take effect, so the run goes on to the next code.
TEST(PerformCoprocessorAction, OnlyCodes1_2And6Reset) {
  struct Case {
    int action;
    const char *reset; // the byte written to the reset port, or nullptr
  } cases[] = {{0, nullptr},
               {1, "w8 RESET_CONTROL=06"},
               {2, "w8 RESET_CONTROL=0E"},
               {3, nullptr},
               {4, nullptr},
               {5, nullptr},
               {6, "w8 RESET_CONTROL=0E"},
               {7, nullptr},
               {8, nullptr},
               {9, nullptr}, // low three bits 1, 2 and 6: still no reset
               {10, nullptr},
               {14, nullptr},
               {64, nullptr},
               {255, nullptr}};
  for (const char *ps : {"entry", "other", "null"}) {
    std::string toml = "[platform]\nreset_takes_effect = false\n";
    for (const Case &c : cases) {
      // One call is added per table row, in order, so call i in the trace belongs to cases[i].
      toml += std::string("[[call]]\nfn = \"PerformCoprocessorAction\"\npei_services = \"") + ps +
              "\"\naction = " + std::to_string(c.action) + "\n";
    }
    Trace t = RunOnBothTargets(toml);
    for (size_t i = 0; i < std::size(cases); ++i) {
      std::vector<std::string> steps = Steps(CallEvents(t, i));
      EXPECT_EQ(RetValue(t, i), "EFI_SUCCESS");
      // A code that does not reset must leave no steps at all, not even a base lookup, and still
      // return EFI_SUCCESS.
      if (cases[i].reset == nullptr) {
        EXPECT_TRUE(steps.empty()) << ps << " " << cases[i].action;
      } else {
        ASSERT_FALSE(steps.empty()) << ps << " " << cases[i].action;
        EXPECT_EQ(steps.back(), cases[i].reset) << ps << " " << cases[i].action;
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "PrepareForReset"), 1);
      }
    }
  }
}

} // namespace
} // namespace cpboot_test
