// Judging a case by its evidence: each expectation of the table against
// what the card was asked and what the console showed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/conformance/battery_table.h"
#include "libs/conformance/evidence.h"

namespace conformance {

// Why an expectation cannot be checked (unknown key, malformed value), or
// nothing when it can.
std::optional<std::string> expectation_fault(const Expectation &expectation);

struct Check {
  std::string what;      // "result", "cdol1.95", "ac2"...
  std::string expected;
  std::string actual;
  bool passed = false;
};

// Every check of the case. Without console evidence (a program judged by
// the card alone) the checks on the console's log are left out.
std::vector<Check> judge(const Case &c, const CardEvidence &card, const ConsoleEvidence *console);

// The card's commands in one line: names, with the cryptogram asked and
// answered at each GENERATE AC and the status word where it is not 9000.
std::string command_summary(const CardEvidence &card);

}  // namespace conformance
