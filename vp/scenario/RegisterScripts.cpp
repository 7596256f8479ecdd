// A scenario's [[reg]] tables: what a register reads as, and their values' checks.
#include "scenario/ScenarioReading.h"

namespace vp::scenario_file {

// Adds exactly one node to valueNodes per call, so that list stays parallel to the script's reads
// and parseReg can later name the line of a value that is too wide. A bare integer keeps the
// default count of 1: `reads = [1, { value = 2, count = 3 }]` becomes the entries (1, 1) and (2,
// 3).
ScriptEntry Parser::readEntry(const std::string &ctx, const std::string &key, const toml::node &n,
                              std::vector<const toml::node *> &valueNodes) const {
  ScriptEntry entry;
  if (n.is_integer()) {
    entry.value = static_cast<uint32_t>(readUnsigned(ctx, key, n, 0xFFFFFFFFu));
    valueNodes.push_back(&n);
    return entry;
  }
  if (!n.is_table()) {
    failType(ctx, key, n, "an integer or a { value, count } table");
  }
  // Holds this entry's place even if the table has no value key. The value is then 0, which fits
  // every width.
  valueNodes.push_back(nullptr);
  for (const Entry &e : InFileOrder(*n.as_table())) {
    const std::string k(e.key->str());
    if (k == "value") {
      entry.value = static_cast<uint32_t>(readUnsigned(ctx, key + ".value", *e.node, 0xFFFFFFFFu));
      valueNodes.back() = e.node;
    } else if (k == "count") {
      // Read without readUnsigned, whose range starts at 0: a count of 0 has to fail here.
      const toml::value<int64_t> *c = e.node->as_integer();
      if (c == nullptr) {
        failType(ctx, key + ".count", *e.node, "an integer");
      }
      if (c->get() < 1) {
        failKey(ctx, key + ".count", LineOf(*e.node), AsWritten(*c) + " is not at least 1");
      }
      entry.count = static_cast<uint64_t>(c->get());
    } else {
      failKey(ctx, std::string(key).append(".").append(k), LineOf(*e.key), "unknown key");
    }
  }
  return entry;
}

// Works in two passes. The loop takes keys in file order and checks each one alone; the checks
// that relate keys to one another wait until after it, because width may follow the address,
// offset or values that it limits. Each failure throws, so the first one found ends the table.
RegisterScript Parser::parseReg(const toml::table &t) const {
  const std::string ctx = "[[reg]]";
  RegisterScript r;
  r.line = LineOf(t);
  std::string spaceKey; // pci, mem or io, once given

  int spaceLine = 0;
  const toml::node *offsetNode = nullptr;
  const toml::node *valueNode = nullptr;
  std::vector<const toml::node *> readValueNodes;
  for (const Entry &e : InFileOrder(t)) {
    const std::string k(e.key->str());
    const toml::node &n = *e.node;
    if (k == "pci" || k == "mem" || k == "io") {
      if (!spaceKey.empty()) {
        failKey(ctx, k, LineOf(*e.key),
                "only one of pci, mem, io may be given (already " + spaceKey + ")");
      }
      spaceKey = k;
      spaceLine = LineOf(n);
      if (k == "pci") {
        r.space = RegisterScript::Space::Pci;
        r.pci = pci(ctx, k, n);
      } else if (k == "mem") {
        r.space = RegisterScript::Space::Mem;
        r.address = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFFFFFu));
      } else {
        r.space = RegisterScript::Space::Io;
        r.address = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFu));
      }
    } else if (k == "offset") {
      r.offset = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFF));
      offsetNode = &n;
    } else if (k == "width") {
      // The wide range lets a number such as 12 through to the check below, whose message lists
      // the allowed widths.
      const uint64_t w = readUnsigned(ctx, k, n, 0xFFFFFFFFu);
      if (w != 8 && w != 16 && w != 32) {
        failKey(ctx, k, LineOf(n), std::to_string(w) + " is not 8, 16 or 32");
      }
      r.width = static_cast<unsigned>(w);
    } else if (k == "value") {
      r.value = static_cast<uint32_t>(readUnsigned(ctx, k, n, 0xFFFFFFFFu));
      valueNode = &n;
    } else if (k == "reads") {
      const toml::array *a = n.as_array();
      if (a == nullptr) {
        failType(ctx, k, n, "an array");
      }
      for (size_t i = 0; i < a->size(); ++i) {
        r.reads.push_back(
            readEntry(ctx, k + "[" + std::to_string(i) + "]", *a->get(i), readValueNodes));
      }
    } else {
      failUnknownKey(ctx, e);
    }
  }

  if (spaceKey.empty()) {
    fail(r.line, ctx + ": needs one of pci, mem, io");
  }
  // Tests the node rather than r.offset, so an explicit `offset = 0` beside mem or io is refused
  // too.
  if (offsetNode != nullptr && r.space != RegisterScript::Space::Pci) {
    failKey(ctx, "offset", LineOf(*offsetNode), "only applies with pci");
  }
  // Every byte of a memory register must lie below 4 GiB, and either inside the doorbell block
  // or outside it. An I/O port is a register of its own per number and width (a 32-bit port at
  // 0xFFFE is one register, as the module's 16-bit port arithmetic reaches it), so every port
  // 0x0000 to 0xFFFF takes every width.
  const uint64_t first = r.address;
  // The exclusive end, in 64 bits so that it can't wrap. At width 32, 0xFFFFFFFC ends exactly at 4
  // GiB and passes, while 0xFFFFFFFE ends at 0x100000002 and fails.
  const uint64_t end = first + r.width / 8;
  const std::string at = Hex(first) + " with width " + std::to_string(r.width);
  if (r.space == RegisterScript::Space::Mem && end > (uint64_t{1} << 32)) {
    failKey(ctx, spaceKey, spaceLine, at + " crosses 4 GiB");
  }
  // For example, 0xFED6FFFE with width 32 ends at 0xFED70002, two bytes into the block, and is
  // refused.
  if (r.space == RegisterScript::Space::Mem && addrmap::StraddlesDoorbell(first, end - first)) {
    failKey(ctx, spaceKey, spaceLine,
            at + " straddles an edge of the doorbell block (" + Hex(addrmap::kDoorbellBase) +
                " to " + Hex(addrmap::kDoorbellBase + addrmap::kDoorbellSize - 1) + ")");
  }
  // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined; width 8 gives
  // 0xFF.
  const uint32_t mask = r.width == 32 ? 0xFFFFFFFFu : (1u << r.width) - 1;
  const std::string widthText = " does not fit width " + std::to_string(r.width);
  // Alignment also keeps the whole register inside the 4 KiB space: with offsets capped at 0xFFF,
  // the last one that passes at width 32 is 0xFFC.
  if (offsetNode != nullptr && r.offset % (r.width / 8) != 0) {
    failKey(ctx, "offset", LineOf(*offsetNode),
            Hex(r.offset) + " is not aligned to width " + std::to_string(r.width));
  }
  if (valueNode != nullptr && (r.value & ~mask) != 0) {
    failKey(ctx, "value", LineOf(*valueNode), Hex(r.value) + widthText);
  }
  for (size_t i = 0; i < r.reads.size(); ++i) {
    if ((r.reads[i].value & ~mask) != 0) {
      // Index i is the same entry in both lists, thanks to readEntry.
      const toml::node *n = readValueNodes[i];
      failKey(ctx, "reads[" + std::to_string(i) + "]", n != nullptr ? LineOf(*n) : r.line,
              Hex(r.reads[i].value) + widthText);
    }
  }
  return r;
}

} // namespace vp::scenario_file
