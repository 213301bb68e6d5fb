// The card battery's table (battery.txt): one case a line, a card and what
// EMV's rules make of it on the bench, written as checks on what the card
// was asked and what the console showed. The format is described in the
// battery's README.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conformance {

enum class Operator { Answer, CloseAtAmount, CloseAtPin };

// One check on the evidence, as the table writes it: "ac1" = "ARQC+CDA",
// "cdol1.95" = "0000048000", "pin" = "asked"...
struct Expectation {
  std::string key;
  std::string value;
};

struct Case {
  int line = 0;
  std::string name;
  std::string card;                // relative to the battery folder
  std::string result;              // as written: "0x10", "0x03|0x14", "-" (not checked)
  std::vector<int> results;        // the codes it allows; empty: not checked
  std::string rule;                // the EMV rule the case checks
  std::string note;
  std::string setup;               // terminal setup file, empty: the bench's
  Operator op = Operator::Answer;
  std::vector<Expectation> expectations;
};

// The cases of a table; nullopt with "line N: why" in error when a line is
// not a case (a check the runner cannot make must not pass unnoticed).
std::optional<std::vector<Case>> parse_table(std::string_view text, std::string &error);

}  // namespace conformance
