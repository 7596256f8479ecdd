// Text from outside made safe to print on a terminal: the tools' one helper (support/Printable.h).
#pragma once

#include "support/Printable.h"

namespace vp {

using support::Printable;

} // namespace vp
