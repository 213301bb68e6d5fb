#include <cstdio>

#include "libs/conformance/wine_mode.h"

namespace conformance {

// This is the Windows runner already.
int run_under_wine(const std::string &, const std::vector<std::string> &) {
  std::fputs("emv-conformance: --windows is for the Linux runner; this one drives the Windows console itself\n", stderr);
  return 2;
}

std::string default_windows_bench() { return {}; }

}  // namespace conformance
