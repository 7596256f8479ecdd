/*
 * Builds the XML that tells GDB which registers the server has, from one table whose order sets
 * the register numbers. The text is put together on the first call, and later calls return the
 * same string.
 */
#include "gdb/TargetDescription.h"

namespace vp::gdb {

// GDB's i386 architecture expects the feature "org.gnu.gdb.i386.core" with these names; the
// registers are numbered in the order of the `g` packet.
const std::string &TargetDescriptionXml() {
  // A function-local static is initialized once, even with concurrent first calls, and lives until
  // the program ends, so the returned reference stays valid for callers.
  static const std::string kXml = [] {
    std::string s = "<?xml version=\"1.0\"?>\n"
                    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                    "<target version=\"1.0\">\n"
                    "<architecture>i386</architecture>\n"
                    "<feature name=\"org.gnu.gdb.i386.core\">\n";
    struct Reg {
      const char *name;
      const char *type;
      int bits;
      const char *group;
    };
    // The position in this table is the register number: `eax` is 0, `st0` 16 and `fctrl` 24.
    // Inserting or moving a row renumbers those after it, so the order must stay in step with
    // `CpuReg`.
    static const Reg kRegs[] = {
        {"eax", "int32", 32, nullptr},    {"ecx", "int32", 32, nullptr},
        {"edx", "int32", 32, nullptr},    {"ebx", "int32", 32, nullptr},
        {"esp", "data_ptr", 32, nullptr}, {"ebp", "data_ptr", 32, nullptr},
        {"esi", "int32", 32, nullptr},    {"edi", "int32", 32, nullptr},
        {"eip", "code_ptr", 32, nullptr}, {"eflags", "int32", 32, nullptr},
        {"cs", "int32", 32, nullptr},     {"ss", "int32", 32, nullptr},
        {"ds", "int32", 32, nullptr},     {"es", "int32", 32, nullptr},
        {"fs", "int32", 32, nullptr},     {"gs", "int32", 32, nullptr},
        {"st0", "i387_ext", 80, nullptr}, {"st1", "i387_ext", 80, nullptr},
        {"st2", "i387_ext", 80, nullptr}, {"st3", "i387_ext", 80, nullptr},
        {"st4", "i387_ext", 80, nullptr}, {"st5", "i387_ext", 80, nullptr},
        {"st6", "i387_ext", 80, nullptr}, {"st7", "i387_ext", 80, nullptr},
        {"fctrl", "int", 32, "float"},    {"fstat", "int", 32, "float"},
        {"ftag", "int", 32, "float"},     {"fiseg", "int", 32, "float"},
        {"fioff", "int", 32, "float"},    {"foseg", "int", 32, "float"},
        {"fooff", "int", 32, "float"},    {"fop", "int", 32, "float"},
    };
    int n = 0;
    for (const Reg &r : kRegs) {
      s += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) +
           "\" type=\"" + r.type + "\" regnum=\"" + std::to_string(n++) + "\"";
      // A null group leaves the attribute out; only the x87 control registers at the end of the
      // table name one.
      if (r.group != nullptr) {
        s += " group=\"" + std::string(r.group) + "\"";
      }
      s += "/>\n";
    }
    return s + "</feature>\n</target>\n";
  }();
  return kXml;
}

} // namespace vp::gdb
