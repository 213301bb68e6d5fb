// JUnit XML of a battery run: one testcase per case, with the card, the
// rule and every expected and actual value as properties, so that a CI
// server shows a vendor what was expected and what came back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/conformance/verdict.h"

namespace conformance {

enum class Outcome { Pass, Fail, Skip };

struct CaseReport {
  const Case *c = nullptr;
  Outcome outcome = Outcome::Pass;
  std::vector<Check> checks;
  std::string message;   // why it failed or was skipped
  std::string commands;  // command_summary of the card's record
  std::string output;    // card record and console tail, for the reader of a failure
  double seconds = 0;
};

// Text as an XML attribute value or, with in_attribute false, element
// content: markup escaped, and bytes XML cannot carry (control bytes,
// invalid UTF-8) written as \xNN, so the document stays well-formed whatever
// a kernel printed. Line ends and tabs stay as they are in element content;
// in an attribute they become references, which a parser keeps.
std::string xml_text(std::string_view text, bool in_attribute = true);

std::string junit_xml(const std::vector<std::string> &suite_properties, const std::vector<CaseReport> &reports,
                      double seconds);

}  // namespace conformance
