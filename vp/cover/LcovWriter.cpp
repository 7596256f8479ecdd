/*
 * Turns the line map and the execution counts into lcov text in two passes. The first goes through
 * the map's rows and gathers figures per source file: line counts, functions and conditional
 * jumps. The second writes a record per file in path order, with the totals after each group. File
 * and function indexes in the frames refer to the map's own lists, so those must match.
 */
#include "cover/LcovWriter.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

namespace vp::cover {
namespace {

struct FunctionFigures {
  // Starts at the largest value so that std::min takes the first line seen.
  uint32_t firstLine = UINT32_MAX;
  uint64_t entries = 0;      // executions of its entries
  bool entryKnown = false;   // the map marks an entry of it
  uint64_t mostExecuted = 0; // of any of its instructions
};

struct Jump {
  uint32_t offset;
  const BranchCount *branch;
};

struct FileFigures {
  std::map<uint32_t, uint64_t> lines;            // line -> executions
  std::map<uint32_t, FunctionFigures> functions; // function index -> figures
  std::map<uint32_t, std::vector<Jump>> jumps;   // line -> its jumps in address order
};

} // namespace

std::string LcovTracefile(const LineMap &map, const CodeCoverage &coverage,
                          const std::string &testName) {
  std::vector<FileFigures> files(map.files.size());
  for (const LineRow &row : map.rows) {
    const uint64_t n = coverage.executions(row.offset);
    for (const LineFrame &f : row.frames) {
      if (!row.ownLine) {
        break; // counts for the jump below only
      }
      FileFigures &file = files[f.file];
      uint64_t &line = file.lines[f.line];
      // The maximum, not the sum: a line with three instructions that each ran 5 times counts 5.
      line = std::max(line, n);
      FunctionFigures &fn = file.functions[f.fn];
      fn.firstLine = std::min(fn.firstLine, f.line);
      fn.mostExecuted = std::max(fn.mostExecuted, n);
      if (f.entry) {
        fn.entryKnown = true;
        // Entries are added up, so two entries run 3 and 2 times give 5 calls.
        fn.entries += n;
      }
    }
    // A jump belongs to the innermost frame alone, the first in the list, so a row with a jump
    // needs at least one frame.
    if (const BranchCount *b = coverage.branchAt(row.offset)) {
      const LineFrame &inner = row.frames.front();
      files[inner.file].jumps[inner.line].push_back({row.offset, b});
    }
  }

  // Records in the order of the files' paths.
  std::vector<uint32_t> order(map.files.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return map.files[a] < map.files[b]; });

  std::ostringstream out;
  for (uint32_t i : order) {
    const FileFigures &file = files[i];
    if (file.lines.empty()) {
      continue;
    }
    out << "TN:" << testName << '\n' << "SF:" << map.files[i] << '\n';
    std::vector<std::tuple<uint32_t, std::string, uint64_t>> fns;
    for (const auto &[index, fn] : file.functions) {
      // When no marked entry ran, the busiest instruction stands in, so a function whose body ran
      // is not shown as never called.
      const uint64_t calls = fn.entryKnown && fn.entries != 0 ? fn.entries : fn.mostExecuted;
      // genhtml ends a function's name at its first comma (as in a parameter list).
      std::string name = map.functions[index];
      std::replace(name.begin(), name.end(), ',', ';');
      fns.emplace_back(fn.firstLine, name, calls);
    }
    std::sort(fns.begin(), fns.end());
    size_t fnHit = 0;
    for (const auto &[line, name, calls] : fns) {
      out << "FN:" << line << ',' << name << '\n';
    }
    for (const auto &[line, name, calls] : fns) {
      out << "FNDA:" << calls << ',' << name << '\n';
      fnHit += calls != 0 ? 1 : 0;
    }
    out << "FNF:" << fns.size() << '\n' << "FNH:" << fnHit << '\n';
    size_t brFound = 0;
    size_t brHit = 0;
    for (const auto &[line, jumps] : file.jumps) {
      // The block number tells apart several jumps on one line.
      for (size_t block = 0; block < jumps.size(); ++block) {
        const Jump &j = jumps[block];
        const bool ran = coverage.executions(j.offset) != 0;
        const uint64_t outcomes[2] = {j.branch->taken, j.branch->notTaken};
        for (int branch = 0; branch < 2; ++branch) {
          out << "BRDA:" << line << ',' << block << ',' << branch << ',';
          if (ran) {
            out << outcomes[branch];
          } else {
            out << '-';
          }
          out << '\n';
          ++brFound;
          brHit += outcomes[branch] != 0 ? 1 : 0;
        }
      }
    }
    out << "BRF:" << brFound << '\n' << "BRH:" << brHit << '\n';
    size_t lineHit = 0;
    for (const auto &[line, n] : file.lines) {
      out << "DA:" << line << ',' << n << '\n';
      lineHit += n != 0 ? 1 : 0;
    }
    out << "LF:" << file.lines.size() << '\n' << "LH:" << lineHit << '\n' << "end_of_record\n";
  }
  return out.str();
}

} // namespace vp::cover
