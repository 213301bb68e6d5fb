/*
 * Provides helpers and fakes for the kernel unit tests: hex conversion that marks the test failed
 * on bad input, a card transport that replays a script of expected commands and answers, a fixed
 * clock and random source, a parsed terminal setup, and a harness that wires these into a
 * transaction context. StepHarness initialises its members in declaration order, so the card
 * channel and the context only receive members that are already built. Terminal data is then
 * prepared before any step runs.
 */
#include "kernel_test_support.h"

#include "libs/emv_ker/setup_file.h"
#include "libs/emv_ker/terminal_data.h"

namespace emv::kernel::test {

Bytes hex(std::string_view text) {
  auto bytes = from_hex(text);
  // On bad hex the test is marked failed, but empty bytes are returned so the caller carries on.
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

std::string tlv(uint32_t tag, std::string_view value_hex) { return to_hex(tlv_encode(tag, hex(value_hex))); }

std::string ascii(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

bool ScriptedTransport::power_on(Bytes &atr) {
  atr = hex("3B00");
  return true;
}

// Records each command before checking it, so sent() also lists unexpected commands. Only the
// script's prefix of the command is compared.
bool ScriptedTransport::exchange(const Bytes &capdu, Bytes &rapdu) {
  std::string command = to_hex(capdu);
  sent_.push_back(command);
  if (script_.empty()) {
    ADD_FAILURE() << "unexpected command " << command;
    return false;
  }
  Exchange next = script_.front();
  script_.pop_front();
  EXPECT_EQ(command.substr(0, next.command.size()), next.command) << "command out of script";
  // An empty scripted answer makes the exchange fail, as a removed card would.
  if (next.response.empty()) return false;
  rapdu = hex(next.response);
  return true;
}

Environment fixed_environment() {
  Environment env;
  // The fields follow std::tm: years count from 1900 and months from zero.
  env.now = [] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 12;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    return t;
  };
  env.random = [] { return 0x11223344u; };
  return env;
}

const char kStepSetup[] = R"(
term 9F1A 0840
term 5F2A 0840
term 9F33 E0F8C8
term 9F35 22
term 9F40 6000F0A001
term 9F1B 00002710
tac_denial  0010000000
tac_online  DC4004F800
tac_default DC4000A800
random_selection 0 0 0
ddol 9F3704
aid A0000000031010 008C exact
aid F0000000011010 0001 partial
)";

TerminalSetup step_setup() {
  TerminalSetup setup;
  std::string error;
  EXPECT_TRUE(parse_setup(kStepSetup, setup, error)) << error;
  return setup;
}

StepHarness::StepHarness(std::vector<Exchange> script, TerminalSetup terminal)
    : setup(std::move(terminal)),
      transport(std::move(script)),
      card(transport, trace),
      ctx(setup, callbacks, card, trace, data, fixed_environment()) {
  // Runs after ctx is built, so terminal data is in the store before a test sets or reads tags.
  prepare_terminal_data(ctx, 1);
}

// An absent tag reads as an empty string.
std::string StepHarness::get(uint32_t tag) const { return to_hex(data.get(tag).value_or(Bytes{})); }

}  // namespace emv::kernel::test
