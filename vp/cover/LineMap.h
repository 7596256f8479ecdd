// The address-to-line map of the shipped image (CoprocessorBootPei.lines, which the firmware
// build makes with vp/cover/make_line_map.py): for each instruction of the code section that
// has a source line, the chain of source places there, from the innermost inlined function out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vp::cover {

// One source place of an instruction: a line of a file, inside a function.
struct LineFrame {
  uint32_t file = 0;  // index into LineMap::files
  uint32_t line = 0;  // 1-based
  uint32_t fn = 0;    // index into LineMap::functions
  bool entry = false; // the instruction is where this function's code (or its inlined copy) starts
};

// One instruction: its offset from the start of the code section and its places.
struct LineRow {
  uint32_t offset = 0;
  std::vector<LineFrame> frames; // innermost first, never empty
  // False for code of no particular line (line 0 in the line table): `frames` are then those of
  // the instruction before it, where a jump here is placed; it counts for no line or function.
  bool ownLine = true;
};

struct LineMap {
  uint32_t codeSize = 0;  // bytes of the code section that the map describes
  std::string codeSha256; // of those bytes as the image file holds them, lower-case hex
  std::vector<std::string> files;
  std::vector<std::string> functions;
  std::vector<LineRow> rows; // by ascending offset, each below codeSize
};

// Reads and checks the map at `path`. Throws InputError (naming the file and the line) for
// anything but a well-formed map: unknown records, indexes out of range, offsets out of order.
LineMap ReadLineMap(const std::string &path);

} // namespace vp::cover
