// Text from outside (scenario files, images, firmware volumes, the command line) made safe to
// print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace support {

// `text` with every byte that a terminal could take as a control code written as \xNN (two
// upper-case hex digits): bytes below 0x20, 0x7F, the C1 controls U+0080 to U+009F, and every
// byte that is not part of well-formed UTF-8. Everything else, backslashes included, is kept.
std::string Printable(std::string_view text);

} // namespace support
