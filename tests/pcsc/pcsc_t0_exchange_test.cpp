// T=0 transfer rules of the PC/SC backend, against a scripted card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/pcsc/t0_exchange.h"

namespace {

using emv::Bytes;
using emv::pcsc::Protocol;

// Parses a hex literal of the table. A malformed literal records a failure that names it and
// yields empty bytes, so the case still runs to its end instead of aborting.
Bytes hex(const std::string &text) {
  auto bytes = emv::from_hex(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

// Concatenates count copies of a hex byte. For example, repeat("A5", 32) gives 64 hex digits,
// which is 32 bytes.
std::string repeat(const std::string &byte, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += byte;
  return text;
}

// One exchange of the script: what the reader must send, what the card answers
// ("" for a transport failure).
struct Step {
  std::string sent;
  std::string answer;
};

struct Case {
  const char *name;
  Protocol protocol;
  std::string command;
  std::vector<Step> script;
  // When set, the hex of the whole answer that exchange_apdu must return, data and final status
  // word together.
  std::optional<std::string> result;  // nothing: the exchange fails
};

const std::string select_pse = "00A404000E315041592E5359532E4444463031";
const std::string data_32 = repeat("A5", 32);

// On T=0 the reader must send a case 4 command without its trailing Le byte and fetch the data the
// card announces with 61xx. It fetches that data through GET RESPONSE 00C00000xx. For example,
// 6120 leads to 00C0000020 and 32 bytes (0x20). A 6Cxx answer makes the reader send the same
// command again with Le xx. T=1 keeps Le, yet still follows 61xx.
std::vector<Case> cases() {
  return {
      {"t0_case4_sent_without_le_then_get_response", Protocol::T0, select_pse + "00",
       {{select_pse, "6120"}, {"00C0000020", data_32 + "9000"}},
       data_32 + "9000"},
      {"t0_data_in_two_parts", Protocol::T0, select_pse + "00",
       {{select_pse, "6110"}, {"00C0000010", repeat("11", 16) + "6105"}, {"00C0000005", "2222222222" "9000"}},
       repeat("11", 16) + "2222222222" "9000"},
      {"t0_case2_resent_with_exact_le", Protocol::T0, "00B2010C00",
       {{"00B2010C00", "6C1A"}, {"00B2010C1A", repeat("70", 26) + "9000"}},
       repeat("70", 26) + "9000"},
      {"t0_get_response_asked_for_exact_le", Protocol::T0, select_pse + "00",
       {{select_pse, "6120"}, {"00C0000020", "6C18"}, {"00C0000018", repeat("5A", 24) + "9000"}},
       repeat("5A", 24) + "9000"},
      {"t0_final_warning_kept_after_get_response", Protocol::T0, select_pse + "00",
       {{select_pse, "6102"}, {"00C0000002", "ABCD6283"}},
       "ABCD6283"},
      {"t0_error_status_passed_on", Protocol::T0, select_pse + "00", {{select_pse, "6A82"}}, "6A82"},
      {"t0_wrong_le_to_command_without_le_passed_on", Protocol::T0, select_pse, {{select_pse, "6C10"}}, "6C10"},
      {"t1_case4_keeps_le_and_data_comes_whole", Protocol::T1, select_pse + "00",
       {{select_pse + "00", data_32 + "9000"}},
       data_32 + "9000"},
      {"t1_more_data_still_fetched", Protocol::T1, select_pse + "00",
       {{select_pse + "00", "6104"}, {"00C0000004", "01020304" "9000"}},
       "01020304" "9000"},
      {"transport_failure", Protocol::T0, "00B2010C00", {{"00B2010C00", ""}}, std::nullopt},
      {"transport_failure_during_get_response", Protocol::T0, select_pse + "00",
       {{select_pse, "6120"}, {"00C0000020", ""}},
       std::nullopt},
      {"answer_shorter_than_status_word", Protocol::T0, "00B2010C00", {{"00B2010C00", "90"}}, std::nullopt},
  };
}

class T0Exchange : public testing::TestWithParam<Case> {};

// The lambda plays the card. It hands out the script's answers in order and checks each command
// the reader sends against the step it is at.
TEST_P(T0Exchange, SendsTheScriptAndJoinsTheAnswer) {
  const Case &c = GetParam();
  size_t step = 0;
  auto card = [&](std::span<const uint8_t> sent) -> std::optional<Bytes> {
    if (step >= c.script.size()) {
      ADD_FAILURE() << "unexpected command " << emv::to_hex(sent);
      return std::nullopt;
    }
    // The index is incremented before the message is built, so the failure names the step by its
    // 1-based number.
    const Step &s = c.script[step++];
    EXPECT_EQ(emv::to_hex(sent), s.sent) << "step " << step;
    if (s.answer.empty()) return std::nullopt;
    return hex(s.answer);
  };
  auto result = emv::pcsc::exchange_apdu(hex(c.command), c.protocol, card);
  // This catches an exchange that stops before using the whole script, such as one that skips a
  // GET RESPONSE.
  EXPECT_EQ(step, c.script.size());
  if (c.result) {
    ASSERT_TRUE(result);
    EXPECT_EQ(emv::to_hex(*result), *c.result);
  } else {
    EXPECT_FALSE(result);
  }
}

// The case names become the test names, so they keep to letters, digits and underscores as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Cases, T0Exchange, testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(T0ExchangeLimits, CardAnnouncingDataForeverIsGivenUp) {
  int exchanges = 0;
  // Each answer is one data byte plus 6101, so the card always announces one more byte.
  // exchange_apdu must stop with a failure; 64 is the most exchanges the test allows.
  auto endless = [&](std::span<const uint8_t>) -> std::optional<Bytes> {
    ++exchanges;
    return hex("00" "6101");
  };
  EXPECT_FALSE(emv::pcsc::exchange_apdu(hex("00B2010C00"), Protocol::T0, endless));
  EXPECT_LE(exchanges, 64);
}

}  // namespace
