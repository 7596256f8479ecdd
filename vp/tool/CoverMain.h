// `cpboot-vp cover`: the lines and branches of the shipped image that scenarios execute.
#pragma once

namespace vp::tool {

// Runs `cpboot-vp cover` with its own arguments (argv[0] is "cover"); `self` is cpboot-vp's own
// argv[0], to find the image and its line map beside it. Returns the exit status.
int CoverMain(int argc, char **argv, const char *self);

} // namespace vp::tool
