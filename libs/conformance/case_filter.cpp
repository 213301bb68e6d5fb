// GCC 12 warns of maybe-uninitialised members inside libstdc++'s <regex>
// when the sanitizers are on (a false positive of the library's code); this
// file holds the one use, so the warning is off for it alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "libs/conformance/case_filter.h"

#include <regex>

namespace conformance {

std::vector<Case> cases_matching(std::vector<Case> cases, const std::string &pattern, std::string &error) {
  if (pattern.empty()) return cases;
  std::regex expression;
  try {
    expression = std::regex(pattern);
  } catch (const std::regex_error &) {
    error = "--only " + pattern + " is no regular expression";
    return {};
  }
  std::erase_if(cases, [&](const Case &c) { return !std::regex_search(c.name, expression); });
  if (cases.empty()) error = "--only " + pattern + " matches no case";
  return cases;
}

}  // namespace conformance
