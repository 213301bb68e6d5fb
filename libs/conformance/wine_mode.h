// --windows: the same battery through the 32-bit Windows console under Wine,
// run by the Windows build of this runner, which drives the real dialogs.
#pragma once

#include <string>
#include <vector>

namespace conformance {

// Runs the Windows runner of windows_bench under Wine with args (paths among
// them made Windows paths), on a private X display and Wine prefix unless
// WINEPREFIX names one; its exit status, 2 when it could not be run.
int run_under_wine(const std::string &windows_bench, const std::vector<std::string> &args);

// The Windows bench to use when none is named: beside a build tree's Linux
// bench, or where an installation put it; empty when there is none.
std::string default_windows_bench();

}  // namespace conformance
