// `cpboot-vp report`: the footprint of the firmware image, each figure beside its budget.
#pragma once

namespace vp::tool {

// Runs `cpboot-vp report` with its own arguments (argv[0] is "report"); `self` is cpboot-vp's
// own argv[0], to find the image beside it. Returns the exit status: 0 after the report, 2 for a
// usage error or a malformed scenario or image, 1 when a run failed (each with one line on
// standard error).
int ReportMain(int argc, char **argv, const char *self);

} // namespace vp::tool
