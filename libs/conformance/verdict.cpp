/*
 * Judges a test case against what the card was sent and what the console showed. A static table of
 * checkers ties each expectation key, exact or a prefix ending in '.', to three functions: one
 * that vets the expected value, one that pulls the actual value out of the evidence, and one that
 * compares the two. expectation_fault vets an expectation through that table. judge puts the
 * result check first, then one check per expectation it can judge, in the case's order. The card
 * helpers build on the first accepted GET PROCESSING OPTIONS and the first GENERATE AC of each
 * round.
 */
#include "libs/conformance/verdict.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

namespace conformance {
namespace {

// Needs a non-empty, even-length run of hex digits, so "9F3" fails on its odd length.
bool is_hex(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 &&
         std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Accepts one to three decimal digits, 0 to 999; "1000" fails.
bool is_count(std::string_view text) {
  return !text.empty() && text.size() < 4 &&
         std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// item after a separator, unless list is empty.
void add_item(std::string &list, std::string_view separator, const std::string &item) {
  if (!list.empty()) list += separator;
  list += item;
}

// Works on its own copy; the cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---- what the card saw --------------------------------------------------------

const CardCommand *generate_ac(const CardEvidence &card, const std::string &round) {
  // Only the first GENERATE AC of a round counts; later ones with the same round are never seen
  // here.
  for (const CardCommand &command : card.commands)
    if (command.name == "GENERATE-AC" && command.field("round") == round) return &command;
  return nullptr;
}

// Index of the first GET PROCESSING OPTIONS the card accepted: the
// application the transaction went on with, and where its records start.
std::optional<size_t> accepted_gpo(const CardEvidence &card) {
  // Rejected GPOs before it are skipped, so a card that refused one application and took the next
  // gives the later index.
  for (size_t i = 0; i < card.commands.size(); ++i)
    if (card.commands[i].name == "GET-PROCESSING-OPTIONS" && card.commands[i].field("sw") == "9000") return i;
  return std::nullopt;
}

// For example, requested TC with cda "yes" gives "TC+CDA".
std::string cryptogram_asked(const CardEvidence &card, const std::string &round) {
  const CardCommand *command = generate_ac(card, round);
  if (!command) return "none";
  return command->field("requested") + (command->field("cda") == "yes" ? "+CDA" : "");
}

// The count is decimal text, so it compares with the expected count as text.
std::string count_of(const CardEvidence &card, const std::string &name) {
  return std::to_string(std::ranges::count(card.commands, name, &CardCommand::name));
}

std::string application_used(const CardEvidence &card) {
  const auto gpo = accepted_gpo(card);
  if (!gpo) return "none";
  // Walks back from the GPO to the nearest SELECT; "i-- > 0" stops after index 0 without wrapping.
  for (size_t i = *gpo; i-- > 0;)
    if (card.commands[i].name == "SELECT") return card.commands[i].field("name");
  return "none";
}

std::string records_read(const CardEvidence &card) {
  const auto gpo = accepted_gpo(card);
  std::string list;
  // Without an accepted GPO the start is the end, so nothing is read and the result is "none";
  // otherwise items read "1.1,2.3".
  for (size_t i = gpo ? *gpo + 1 : card.commands.size(); i < card.commands.size(); ++i) {
    const CardCommand &command = card.commands[i];
    if (command.name != "READ-RECORD") continue;
    add_item(list, ",", command.field("sfi") + "." + command.field("record"));
  }
  return list.empty() ? "none" : list;
}

// The command whose data a DOL decodes, by the DOL's name in the table.
const CardCommand *dol_command(const CardEvidence &card, const std::string &dol) {
  // cdol1 and cdol2 take the first GENERATE AC of round 1 or 2, and pdol the accepted GPO when
  // there is one. Otherwise the first command with the mapped name is used: the first GPO for
  // pdol, the first INTERNAL AUTHENTICATE for anything else.
  if (dol == "cdol1") return generate_ac(card, "1");
  if (dol == "cdol2") return generate_ac(card, "2");
  const std::string name = dol == "pdol" ? "GET-PROCESSING-OPTIONS" : "INTERNAL-AUTHENTICATE";
  // The PDOL data that counts is the one the card accepted.
  if (dol == "pdol")
    if (auto gpo = accepted_gpo(card)) return &card.commands[*gpo];
  auto it = std::ranges::find(card.commands, name, &CardCommand::name);
  return it == card.commands.end() ? nullptr : &*it;
}

std::string dol_value(const CardEvidence &card, const std::string &dol, const std::string &tag) {
  const CardCommand *command = dol_command(card, dol);
  if (!command) return "none (no such command)";
  const std::string how = command->field("dol");
  char name[16] = {};
  unsigned got = 0, asked = 0;
  // A "dol" field such as "cdol1 mismatch 20 29" gives "none (20 bytes of data where cdol1 asks
  // for 29)". %15s keeps the name inside its 16-byte buffer.
  if (std::sscanf(how.c_str(), "%15s mismatch %u %u", name, &got, &asked) == 3)
    return "none (" + std::to_string(got) + " bytes of data where " + name + " asks for " + std::to_string(asked) + ")";
  if (how == "none") return "none (the card has no such list)";
  // Every unusable result begins with "none", which dol_value_matches relies on.
  if (how.find(' ') != std::string::npos) return "none (" + how + ")";
  for (const auto &[entry, value] : command->values)
    if (entry == tag) return value;
  return "none";
}

// Expected HEX or HEX/MASK against the value sent; none against an absent one.
bool dol_value_matches(const std::string &expected, const std::string &actual) {
  // An expected "none" accepts any explanation that begins with "none". With a mask, each hex
  // digit is compared under its mask digit: "80/F0" matches "8A" and fails on "9A".
  if (expected == "none") return actual.rfind("none", 0) == 0;
  const size_t slash = expected.find('/');
  const std::string value = upper(expected.substr(0, slash));
  if (slash == std::string::npos) return value == actual;
  const std::string mask = upper(expected.substr(slash + 1));
  // dol_fault has already made the mask as long as the value; this rejects an actual value of
  // another length.
  if (actual.size() != value.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const int m = std::stoi(mask.substr(i, 1), nullptr, 16);
    if ((std::stoi(value.substr(i, 1), nullptr, 16) & m) != (std::stoi(actual.substr(i, 1), nullptr, 16) & m))
      return false;
  }
  return true;
}

// ---- the checks -----------------------------------------------------------------

struct Checker {
  std::string key;        // exact key, or a prefix ending in '.'
  // judge skips the check when there is no console evidence.
  bool needs_console;
  // Gives the accepted form as text when the value is malformed, nothing when it is fine.
  std::function<std::optional<std::string>(const std::string &key, const std::string &value)> fault;
  // Receives the key so that prefix checkers can read the part after the prefix.
  std::function<std::string(const std::string &key, const CardEvidence &, const ConsoleEvidence &)> actual;
  std::function<bool(const std::string &expected, const std::string &actual)> matches;
};

bool equal_text(const std::string &expected, const std::string &actual) { return upper(expected) == upper(actual); }

// The spelling check is case-sensitive here, while equal_text later compares without regard to
// case.
std::optional<std::string> cryptogram_fault(const std::string &, const std::string &value) {
  for (const char *type : {"AAC", "TC", "ARQC"})
    if (value == type || value == std::string(type) + "+CDA") return std::nullopt;
  if (value == "none") return std::nullopt;
  return "AAC, TC or ARQC, with +CDA when CDA is asked for, or none";
}

std::optional<std::string> count_fault(const std::string &, const std::string &value) {
  if (is_count(value)) return std::nullopt;
  return "a count";
}

std::optional<std::string> dol_fault(const std::string &key, const std::string &value) {
  // checker_for guarantees a dot and text after it, as in "cdol1.9F02". Tags of up to three bytes
  // pass.
  const std::string tag = key.substr(key.find('.') + 1);
  if (!is_hex(tag) || tag.size() > 6) return "the tag after the DOL's name is hex";
  if (value == "none") return std::nullopt;
  const size_t slash = value.find('/');
  // With a slash, the mask must be as long as the value, which is the slash's position: "9F/F0"
  // has the slash at 2 and a mask of 2.
  if (!is_hex(value.substr(0, slash)) ||
      (slash != std::string::npos && value.substr(slash + 1).size() != slash) ||
      (slash != std::string::npos && !is_hex(value.substr(slash + 1))))
    return "HEX, HEX/MASK of the same length, or none";
  return std::nullopt;
}

// Each comma-separated item must be count.count; an empty item, for example from a trailing comma,
// fails.
std::optional<std::string> reads_fault(const std::string &, const std::string &value) {
  if (value == "none") return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const std::string one = value.substr(start, comma - start);
    const size_t dot = one.find('.');
    if (dot == std::string::npos || !is_count(one.substr(0, dot)) || !is_count(one.substr(dot + 1)))
      return "SFI.RECORD,... in decimal, or none";
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

const std::vector<Checker> &checkers() {
  // Built once on first use. checker_for returns the first match, so a new key must not shadow an
  // earlier one. DOL tags are uppercased before lookup, so "cdol1.9f02" finds tag 9F02.
  static const std::vector<Checker> table = {
      {"ac1", false, cryptogram_fault,
       [](auto &, auto &card, auto &) { return cryptogram_asked(card, "1"); }, equal_text},
      {"ac2", false, cryptogram_fault,
       [](auto &, auto &card, auto &) { return cryptogram_asked(card, "2"); }, equal_text},
      {"ia", false, count_fault, [](auto &, auto &card, auto &) { return count_of(card, "INTERNAL-AUTHENTICATE"); },
       equal_text},
      {"ea", false, count_fault, [](auto &, auto &card, auto &) { return count_of(card, "EXTERNAL-AUTHENTICATE"); },
       equal_text},
      {"verify", false, count_fault, [](auto &, auto &card, auto &) { return count_of(card, "VERIFY"); }, equal_text},
      {"sent.", false, count_fault,
       [](auto &key, auto &card, auto &) { return count_of(card, key.substr(5)); }, equal_text},
      {"aid", false,
       [](auto &, auto &value) -> std::optional<std::string> {
         if (is_hex(value) || value == "none") return std::nullopt;
         return "hex";
       },
       [](auto &, auto &card, auto &) { return application_used(card); }, equal_text},
      {"reads", false, reads_fault, [](auto &, auto &card, auto &) { return records_read(card); }, equal_text},
      {"cdol1.", false, dol_fault,
       [](auto &key, auto &card, auto &) { return dol_value(card, "cdol1", upper(key.substr(6))); },
       dol_value_matches},
      {"cdol2.", false, dol_fault,
       [](auto &key, auto &card, auto &) { return dol_value(card, "cdol2", upper(key.substr(6))); },
       dol_value_matches},
      {"pdol.", false, dol_fault,
       [](auto &key, auto &card, auto &) { return dol_value(card, "pdol", upper(key.substr(5))); },
       dol_value_matches},
      {"ddol.", false, dol_fault,
       [](auto &key, auto &card, auto &) { return dol_value(card, "ddol", upper(key.substr(5))); },
       dol_value_matches},
      {"pin", true,
       [](auto &, auto &value) -> std::optional<std::string> {
         // Only the pin check needs the console; its actual value comes from whether the console
         // showed kAsksPin.
         if (value == "asked" || value == "not-asked") return std::nullopt;
         return "asked or not-asked";
       },
       [](auto &, auto &, auto &console) { return std::string(console.shows(kAsksPin) ? "asked" : "not-asked"); },
       equal_text},
  };
  return table;
}

const Checker *checker_for(const std::string &key) {
  for (const Checker &checker : checkers()) {
    // A prefix key needs something after it: "sent." alone matches no checker.
    const bool prefix = checker.key.back() == '.';
    if (prefix ? key.size() > checker.key.size() && key.rfind(checker.key, 0) == 0 : key == checker.key)
      return &checker;
  }
  return nullptr;
}

std::string code_text(int code) {
  char text[8];
  // Formats a code as "0x" and two uppercase hex digits, for example 0x0A; the 8-byte buffer holds
  // that and the terminator.
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

Check result_check(const Case &c, const ConsoleEvidence &console) {
  // Fails with "none" when the console shows no result; otherwise the low byte of the shown code
  // must be one of the case's results.
  Check check{"result", c.result, "none", false};
  if (auto shown = console.result()) {
    check.actual = code_text(*shown & 0xFF);
    check.passed = std::ranges::find(c.results, *shown & 0xFF) != c.results.end();
  }
  return check;
}

}  // namespace

std::optional<std::string> expectation_fault(const Expectation &expectation) {
  const Checker *checker = checker_for(expectation.key);
  // Unknown keys are reported here; judge skips them without a word.
  if (!checker) return "no such check";
  return checker->fault(expectation.key, expectation.value);
}

std::vector<Check> judge(const Case &c, const CardEvidence &card, const ConsoleEvidence *console) {
  std::vector<Check> checks;
  // The result is judged only when there is console evidence and the case lists results.
  if (console && !c.results.empty()) checks.push_back(result_check(c, *console));
  // An empty console is passed to checkers that do not need one when no console is given.
  static const ConsoleEvidence no_console;
  for (const Expectation &expectation : c.expectations) {
    const Checker *checker = checker_for(expectation.key);
    if (!checker || (checker->needs_console && !console)) continue;
    const std::string actual = checker->actual(expectation.key, card, console ? *console : no_console);
    checks.push_back({expectation.key, expectation.value, actual, checker->matches(expectation.value, actual)});
  }
  return checks;
}

std::string command_summary(const CardEvidence &card) {
  std::string summary;
  for (const CardCommand &command : card.commands) {
    std::string item = command.name;
    if (command.name == "GENERATE-AC")
      item.append("(").append(cryptogram_asked(card, command.field("round"))).append(">").append(command.field("answered")).append(")");
    const std::string sw = command.field("sw");
    // A missing status word adds nothing; "READ-RECORD[6A83]" shows one that is not 9000.
    if (!sw.empty() && sw != "9000") item.append("[").append(sw).append("]");
    add_item(summary, " ", item);
  }
  return summary.empty() ? "none" : summary;
}

}  // namespace conformance
