// A scenario's [[hob]] tables (the HOBs seeded before the entry) and [[call]] tables (the
// services called after it).
#include "scenario/ScenarioReading.h"

#include "scenario/EfiStatusNames.h"

namespace vp::scenario_file {

// Reads the keys in one pass and settles the length afterwards, because they may come in any order
// and name and data can be checked against HobLength only once all are known. The three node
// pointers remember which keys were given and where an error should point.
SeededHob Parser::parseHob(const toml::table &t) const {
  const std::string ctx = "[[hob]]";
  SeededHob h;
  h.line = LineOf(t);
  const toml::node *lengthNode = nullptr;
  const toml::node *nameNode = nullptr;
  const toml::node *dataNode = nullptr;
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    if (k == "type") {
      h.type = static_cast<uint16_t>(readUnsigned(ctx, k, n, 0xFFFF));
      if (h.type == 0xFFFF) {
        failKey(ctx, k, LineOf(n),
                "0xFFFF is the end-of-list HOB, which the platform places after the seeded ones");
      }
    } else if (k == "length") {
      // 0xFFF8 is the largest multiple of 8 that a 16-bit HobLength holds, so the cast below loses
      // nothing.
      const uint64_t length = readUnsigned(ctx, k, n, 0xFFF8);
      if (length < 8) {
        failKey(ctx, k, LineOf(n),
                AsWritten(*n.as_integer()) + " is below 8, the size of the generic HOB header");
      }
      if (length % 8 != 0) {
        failKey(ctx, k, LineOf(n),
                AsWritten(*n.as_integer()) + " is not a multiple of 8 (HOBs are 8-byte aligned)");
      }
      h.length = static_cast<uint16_t>(length);
      lengthNode = &n;
    } else if (k == "name") {
      const std::string text = string(ctx, k, n);
      if (!ParseGuid(text, h.name)) {
        failKey(ctx, k, LineOf(n),
                Quoted(text) + " is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      }
      h.hasName = true;
      nameNode = &n;
    } else if (k == "data") {
      const std::string text = string(ctx, k, n);
      if (!ParseHexBytes(text, h.data)) {
        failKey(ctx, k, LineOf(n), "expected hex digits, two a byte, no separators");
      }
      dataNode = &n;
    } else {
      failUnknownKey(ctx, e);
    }
  }
  const size_t needs = sizeof(h.name) + 8 + h.data.size();
  if (lengthNode == nullptr) {
    // Without a length key, a HOB with a name, data or type 4 is sized for header, name and data,
    // rounded up to 8: 5 data bytes need 29, giving 32. Any other HOB is just its header, 8 bytes.
    const bool guidShaped = h.type == 0x0004 || nameNode != nullptr || dataNode != nullptr;
    const size_t length = guidShaped ? (needs + 7) & ~size_t{7} : 8;
    // Only data makes a HOB this long.
    if (dataNode != nullptr && length > 0xFFF8) {
      // The limit is 65504 data bytes: 24 + 65504 is 0xFFF8, and one byte more rounds up to
      // 0x10000, which the 16-bit field would store as 0.
      failKey(ctx, "data", LineOf(*dataNode),
              std::to_string(h.data.size()) + " bytes do not fit a HOB (HobLength 0xFFF8 at most)");
    }
    h.length = static_cast<uint16_t>(length);
  } else if (nameNode != nullptr && h.length < 24) {
    failKey(ctx, "name", LineOf(*nameNode),
            "does not fit HobLength " + AsWritten(*lengthNode->as_integer()) +
                " (the name takes bytes 8 to 23)");
  } else if (dataNode != nullptr && h.length < needs) {
    // The size needed is not rounded here: with 5 data bytes, length 24 fails and 32 passes,
    // leaving 3 bytes past the data.
    failKey(ctx, "data", LineOf(*dataNode),
            std::to_string(h.data.size()) + " bytes do not fit HobLength " +
                AsWritten(*lengthNode->as_integer()) + " (the data starts at byte 24)");
  }
  return h;
}

// A key that belongs to another service is an error and is not ignored, so a scenario cannot carry
// a setting that has no effect on its call.
ServiceCall Parser::parseCall(const toml::table &t) const {
  const std::string ctx = "[[call]]";
  ServiceCall c;
  c.line = LineOf(t);

  // fn first: it decides which of the other keys belong to the call.
  if (const toml::node *n = t.get("fn")) {
    const std::string name = string(ctx, "fn", *n);
    bool found = false;
    for (ServiceFn fn : {ServiceFn::WaitForCoprocessorReady, ServiceFn::CheckCoprocessorBootStatus,
                         ServiceFn::NotifyMemoryReady, ServiceFn::PerformCoprocessorAction}) {
      if (name == ServiceFnName(fn)) {
        c.fn = fn;
        found = true;
      }
    }
    if (!found) {
      failKey(ctx, "fn", LineOf(*n), "unknown service " + Quoted(name));
    }
  }

  // Without an fn key c.fn keeps its default from ServiceCall, and the checks below go by that
  // service.
  const bool hasThis = c.fn != ServiceFn::PerformCoprocessorAction;
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    // Stays true for pei_services, which suits every service; the branches of service-specific
    // keys set it. Their values are read only when the key applies, so a misplaced key is reported
    // as such even when its value is bad too.
    bool applies = true;
    if (k == "fn") {
      continue;
    } else if (k == "pei_services") {
      const std::string v = string(ctx, k, n);
      if (v == "entry") {
        c.peiServices = PeiServicesArg::Entry;
      } else if (v == "other") {
        c.peiServices = PeiServicesArg::Other;
      } else if (v == "null") {
        c.peiServices = PeiServicesArg::Null;
      } else {
        failKey(ctx, k, LineOf(n), Quoted(v) + " is not entry, other or null");
      }
    } else if (k == "this") {
      applies = hasThis;
      if (applies) {
        const std::string v = string(ctx, k, n);
        if (v == "ppi") {
          c.self = ThisArg::Ppi;
        } else if (v == "null") {
          c.self = ThisArg::Null;
        } else {
          failKey(ctx, k, LineOf(n), Quoted(v) + " is not ppi or null");
        }
      }
    } else if (k == "flag") {
      applies = c.fn == ServiceFn::CheckCoprocessorBootStatus;
      if (applies) {
        c.flag = static_cast<uint8_t>(readUnsigned(ctx, k, n, 0xFF));
      }
    } else if (k == "memory_status" || k == "doorbell_value" || k == "doorbell_mode") {
      applies = c.fn == ServiceFn::NotifyMemoryReady;
      if (applies && k == "memory_status") {
        c.memoryStatus = static_cast<uint8_t>(readUnsigned(ctx, k, n, 0xFF));
      } else if (applies && k == "doorbell_value") {
        c.doorbellValue = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFFFFFu));
      } else if (applies) {
        // Only doorbell_mode is left here, as the other two names were tested above.
        c.doorbellMode = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFFFFFu));
      }
    } else if (k == "action") {
      applies = c.fn == ServiceFn::PerformCoprocessorAction;
      if (applies) {
        c.action = static_cast<uint8_t>(readUnsigned(ctx, k, n, 0xFF));
      }
    } else {
      failUnknownKey(ctx, e);
    }
    if (!applies) {
      // Points at the key, not the value, since the key is what does not belong.
      failKey(ctx, k, LineOf(*e.key), std::string("does not apply to fn ") + ServiceFnName(c.fn));
    }
  }
  return c;
}

} // namespace vp::scenario_file
