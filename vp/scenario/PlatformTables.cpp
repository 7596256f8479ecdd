// The tables of a scenario that set up the platform: [platform], [pei] and [ppi].
#include "scenario/ScenarioReading.h"

#include "scenario/EfiStatusNames.h"

namespace vp::scenario_file {

// A key that the table does not give leaves its field of p as the caller passed it, so defaults
// survive; the same holds for the two parsers below.
void Parser::parsePlatform(const toml::table &t, PlatformConfig &p) const {
  const std::string ctx = "[platform]";
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    if (k == "hb_ecam_base") {
      p.hbEcamBase = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFFFFFu));
    } else if (k == "cp_memory_base") {
      // A TOML integer is a signed 64-bit value, so 0x7FFFFFFFFFFFFFFF is the highest base that
      // can be written.
      p.cpMemoryBase = readUnsigned(ctx, k, n, 0x7FFFFFFFFFFFFFFFu);
    } else if (k == "lpc_device_id") {
      p.lpcDeviceId = static_cast<uint16_t>(readUnsigned(ctx, k, n, 0xFFFFu));
    } else if (k == "absent") {
      const toml::array *a = n.as_array();
      if (a == nullptr) {
        // failType must not return, as the code below dereferences the array pointer, which is
        // null here.
        failType(ctx, k, n, "an array of PCI function names");
      }
      // The list replaces what p.absent held before, so an empty array means that no function is
      // absent.
      p.absent.clear();
      for (size_t i = 0; i < a->size(); ++i) {
        // The index becomes part of the key name, so an error can name the element, such as
        // absent[1].
        p.absent.push_back(pci(ctx, k + "[" + std::to_string(i) + "]", *a->get(i)));
      }
    } else if (k == "reset_takes_effect") {
      p.resetTakesEffect = readBool(ctx, k, n);
    } else if (k == "interrupts_enabled") {
      p.interruptsEnabled = readBool(ctx, k, n);
    } else if (k == "data_writable") {
      p.dataWritable = readBool(ctx, k, n);
      // Kept because the native target's refusal of false comes later, in the ScenarioRun
      // constructor, which reports this line.
      p.dataWritableLine = LineOf(n);
    } else {
      failUnknownKey(ctx, e);
    }
  }
}

void Parser::parsePei(const toml::table &t, PeiConfig &p) const {
  const std::string ctx = "[pei]";
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    if (k == "install_ppi_status") {
      p.installPpiStatus = string(ctx, k, n);
      uint64_t code;
      bool isError;
      // This check is about spelling, the next about range. EFI_STATUS_0x0000000100000000 passes
      // here and fails there; EFI_STATUS_0x8000000E fails here, as its name is EFI_NOT_FOUND. The
      // code and flag are dropped: only the text is stored.
      if (!EfiStatusCodeFromName(p.installPpiStatus, code, isError)) {
        failKey(ctx, k, LineOf(n), "unknown status " + Quoted(p.installPpiStatus));
      }
      if (!Ia32StatusFromName(p.installPpiStatus, code, isError)) {
        failKey(ctx, k, LineOf(n),
                Quoted(p.installPpiStatus) + " does not fit the 32-bit EFI_STATUS of IA-32");
      }
    } else if (k == "create_hob_fails") {
      p.createHobFails = readBool(ctx, k, n);
    } else {
      failUnknownKey(ctx, e);
    }
  }
}

void Parser::parsePpi(const toml::table &t, PpiConfig &p) const {
  const std::string ctx = "[ppi]";
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    if (k == "stall") {
      p.stall = readBool(ctx, k, n);
    } else if (k == "policy") {
      p.policy = readBool(ctx, k, n);
    } else if (k == "doorbell_disabled") {
      p.doorbellDisabled = static_cast<uint8_t>(readUnsigned(ctx, k, n, 0xFF));
    } else if (k == "reset_support") {
      p.resetSupport = readBool(ctx, k, n);
    } else {
      failUnknownKey(ctx, e);
    }
  }
}

} // namespace vp::scenario_file
