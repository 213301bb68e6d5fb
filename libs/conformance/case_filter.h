// --only: the cases whose name a regular expression matches.
#pragma once

#include <string>
#include <vector>

#include "libs/conformance/battery_table.h"

namespace conformance {

// The cases whose name matches pattern (all when it is empty); none, with
// the reason in error, when the pattern is no regular expression or matches
// no case: a filter that picks nothing must not read as a green run.
std::vector<Case> cases_matching(std::vector<Case> cases, const std::string &pattern, std::string &error);

}  // namespace conformance
