// What a case leaves behind to be judged by: the card's record of every
// command (written by the virtual card, see libs/card/profiles/README.md)
// and what the console showed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace conformance {

struct CardCommand {
  std::string name;  // SELECT, GENERATE-AC, ...
  std::vector<std::pair<std::string, std::string>> fields;  // capdu, sw, round, requested, dol...
  std::vector<std::pair<std::string, std::string>> values;  // DOL entries: tag, value sent

  // The field's text, empty when the command has none.
  std::string field(std::string_view key) const;
};

struct CardEvidence {
  bool recorded = false;  // the card wrote a record at all
  int power_ons = 0;
  std::vector<CardCommand> commands;
};

CardEvidence parse_card_record(std::string_view text);

// The console's log (its journal: every message, also those the full pane
// dropped) and how it ended.
struct ConsoleEvidence {
  std::string log;
  std::string stderr_text;
  int exit_code = -1;          // -1: killed or did not end
  std::string ended_early;     // why the runner stopped it, empty when it ended by itself

  // The last "EMV result = N" shown, nullopt when none.
  std::optional<int> result() const;
  bool shows(std::string_view text) const { return log.find(text) != std::string::npos; }
};

// The text the console logs when a kernel asks the operator for data.
inline constexpr std::string_view kAsksAmount = "emv_fGetTrData() Start waiting of hEvent_GetAmount";
inline constexpr std::string_view kAsksPin = "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin";
inline constexpr std::string_view kResultShown = "EMV result = ";

}  // namespace conformance
