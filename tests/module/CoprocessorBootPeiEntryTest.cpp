// The entry point: what it installs, what it touches, and how it reports an install failure.
#include <gtest/gtest.h>

#include "CoprocessorBootPpi.h"
#include "harness/ScenarioHarness.h"
#include "scenario/ScenarioParser.h"

namespace cpboot_test {
namespace {

TEST(CoprocessorBootPeiEntry, InstallsTheOnePpiAndTouchesNothingElse) {
  Trace t = RunOnBothTargets("");
  std::vector<Json> entry = CallEvents(t, static_cast<size_t>(-1));
  const auto &ev = t.events();
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(ev[0]["ev"], "call");
  EXPECT_EQ(ev[0]["args"], Json::parse(R"({"FileHandle":"null","pei_services":"entry"})"));
  // Between the entry's call and ret: one InstallPpi through the entry's pointer, nothing else.
  EXPECT_EQ(ev[1], Json::parse(R"({"ev":"pei","t_us":0,"fn":"InstallPpi","pei_services":"entry",
      "status":"EFI_SUCCESS","guid":"794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698"})"));
  EXPECT_EQ(ev[2], Json::parse(R"({"ev":"ret","t_us":0,"fn":"CoprocessorBootPeiEntry",
      "value":"EFI_SUCCESS"})"));
  EXPECT_EQ(ev[4]["reason"], "done");
}

TEST(CoprocessorBootPeiEntry, InstallFailureIsTheEntrysResultAndNoCallIsMade) {
  struct Case {
    const char *given;
    const char *traced;
  } cases[] = {
      {"EFI_OUT_OF_RESOURCES", "EFI_OUT_OF_RESOURCES"},
      {"EFI_INVALID_PARAMETER", "EFI_INVALID_PARAMETER"},
      // The 16-digit spelling of a value that fits 32 bits: IA-32's error bit with code 0.
      {"EFI_STATUS_0x0000000080000000", "EFI_STATUS_0x80000000"},
  };
  for (const Case &c : cases) {
    Trace t = RunOnBothTargets(std::string("[pei]\ninstall_ppi_status = \"") + c.given +
                               "\"\n[[call]]\nfn = \"WaitForCoprocessorReady\"\n");
    std::vector<Json> rets = Events(t, "ret");
    ASSERT_EQ(rets.size(), 1u);
    EXPECT_EQ(rets[0]["value"], c.traced);
    EXPECT_EQ(Events(t, "pei")[0]["status"], c.traced);
    EXPECT_EQ(Events(t, "end")[0]["reason"], "install_failed");
    EXPECT_TRUE(Events(t, "mem").empty());
  }
}

// The installed descriptor and instance, as a consumer finds them.
TEST(CoprocessorBootPeiEntry, DescriptorAndInstanceOnTheHostBuild) {
  vp::Scenario s = vp::ParseScenarioText("", "entry.toml");
  vp::ScenarioRun run(s, vp::RunOptions{});
  run.run();
  ASSERT_TRUE(run.ppi());
  const auto *ppi = reinterpret_cast<const COPROCESSOR_BOOT_PPI *>(*run.ppi());
  EXPECT_EQ(ppi->Revision, 1u);
  EXPECT_NE(ppi->WaitForCoprocessorReady, nullptr);
  EXPECT_NE(ppi->CheckCoprocessorBootStatus, nullptr);
  EXPECT_NE(ppi->NotifyMemoryReady, nullptr);
  EXPECT_NE(ppi->PerformCoprocessorAction, nullptr);

  // LocatePpi as a consumer calls it: the descriptor that comes back has Flags 0x80000010.
  auto **ps = reinterpret_cast<const EFI_PEI_SERVICES **>(run.foundation().entryServices());
  EFI_PEI_PPI_DESCRIPTOR *desc = nullptr;
  VOID *found = nullptr;
  ASSERT_EQ((*ps)->LocatePpi(ps, &COPROCESSOR_BOOT_PPI_GUID, 0, &desc, &found), EFI_SUCCESS);
  EXPECT_EQ(found, ppi);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->Flags, 0x80000010u);
  EXPECT_EQ(desc->Ppi, ppi);

  // Any FileHandle gives the same effects: one more InstallPpi, nothing else.
  size_t before = run.trace().events().size();
  vp::CallResult r = run.target().callEntry(0x12345678, run.foundation().entryServices());
  EXPECT_FALSE(r.reset);
  EXPECT_EQ(r.value, 0u);
  std::vector<Json> after(run.trace().events().begin() + static_cast<long>(before),
                          run.trace().events().end());
  EXPECT_EQ(Steps(after), std::vector<std::string>{"InstallPpi COPROCESSOR_BOOT_PPI"});
}

} // namespace
} // namespace cpboot_test
