// Which reader libSmartCard.so offers for each SMARTCARD_READER setting and
// state of the PC/SC service.
#include <gtest/gtest.h>

#include <vector>

#include "libs/smartcard/reader_choice.h"
#include "libs/smartcard/reader_state.h"

namespace {

using emv::smartcard::PcscDirectory;

// A PC/SC service listing readers, some holding a card; none for "stopped".
struct Service {
  bool running = true;
  // The readers are kept in the order the service lists them, because both lookups return the
  // first match.
  std::vector<std::pair<std::string, bool>> readers;  // name, holds a card

  // Builds the two lookups: a reader whose name contains a fragment, and a reader holding a card.
  // A stopped service answers nothing to either. An empty fragment matches the first listed
  // reader, because find of "" returns 0. The lambdas capture this, so the directory must not
  // outlive the Service.
  PcscDirectory directory() const {
    return {[this](std::string_view fragment) -> std::optional<std::string> {
              if (!running) return std::nullopt;
              for (auto &[name, card] : readers)
                if (name.find(fragment) != std::string::npos) return name;
              return std::nullopt;
            },
            [this]() -> std::optional<std::string> {
              if (!running) return std::nullopt;
              for (auto &[name, card] : readers)
                if (card) return name;
              return std::nullopt;
            }};
  }
};

// This is the expected choice whenever the library keeps its built-in reader rather than a PC/SC
// one.
const std::string builtin(emv::smartcard::reader_name);
const Service stopped{false, {}};
const Service empty_vpcd{true, {{"Virtual PCD 00 00", false}, {"Virtual PCD 00 01", false}}};
const Service card_in_second{true, {{"Desk Reader 00 00", false}, {"Virtual PCD 00 01", true}}};

struct Case {
  const char *name;
  const char *setting;
  const Service *service;
  // Nothing means no reader is offered at all. That differs from falling back to the built-in one.
  std::optional<std::string> chosen;
};

// The cases show the rules. The empty setting leaves the built-in reader only for one holding a
// card. "virtual" always keeps the built-in reader. Any other text is a fragment of a name, which
// gives nothing when the service is stopped.
TEST(ReaderChoice, FollowsTheSettingAndTheService) {
  const std::vector<Case> cases = {
      {"default without service", "", &stopped, builtin},
      {"default with empty slots stays built in", "", &empty_vpcd, builtin},
      {"default takes the reader holding a card", "", &card_in_second, "Virtual PCD 00 01"},
      {"virtual even with a card in a PC/SC reader", "virtual", &card_in_second, builtin},
      {"pcsc takes the first listed, card or not", "pcsc", &card_in_second, "Desk Reader 00 00"},
      {"pcsc without service finds none", "pcsc", &stopped, std::nullopt},
      {"name fragment", "00 01", &empty_vpcd, "Virtual PCD 00 01"},
      {"name fragment without a card", "Virtual PCD", &empty_vpcd, "Virtual PCD 00 00"},
      {"name fragment matching nothing", "No Such Reader", &card_in_second, std::nullopt},
      {"name fragment without service", "Virtual PCD", &stopped, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(emv::smartcard::choose_reader(c.setting, c.service->directory()), c.chosen) << c.name;
}

}  // namespace
