// The output writer of the host tools lives in support/OutputFile.h; this name stays for the
// sources that still include it.
#pragma once

#include "support/OutputFile.h"

namespace hostio = support;
