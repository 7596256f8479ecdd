// The register set that the gdb server offers, as the XML target description that GDB asks for
// with qXfer:features:read: the IA-32 core registers in CpuReg order.
#pragma once

#include <string>

namespace vp::gdb {

// The document "target.xml".
const std::string &TargetDescriptionXml();

} // namespace vp::gdb
