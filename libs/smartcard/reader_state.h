// The one virtual reader of the library and the card in it. Thread-safe:
// the console opens and closes on one thread while another polls and the
// kernel exchanges APDUs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/card/virtual_card.h"
#include "libs/smartcard/reader.h"

namespace emv::smartcard {

inline constexpr std::string_view reader_name = "Virtual EMV Reader 0";

class VirtualReader final : public Reader {
 public:
  // Opens the smart-card reader (empty port) or the COM-port stripe reader;
  // reads the environment and loads the card. Reopening starts afresh.
  Status open(std::string_view name, std::string_view port) override;
  void close() override;

  // Card presence as polled: absent for the insertion polls, then present;
  // every poll after the one that reported the insertion is a removal poll.
  Presence check_connect() override;
  void eject() override;
  bool card_out() override;
  bool is_open() override;

  Status atr(Bytes &out) override;
  Status transmit(std::span<const uint8_t> command, Bytes &response) override;
  Status stripe(Bytes &out) override;
  Status track(int number, std::string &out) override;

 private:
  enum class Slot { Empty, Present };

  bool card_ready() const { return card_ && slot_ == Slot::Present; }
  void await_insertion();

  std::mutex mutex_;
  std::unique_ptr<card::VirtualCard> card_;
  bool com_port_ = false;
  Slot slot_ = Slot::Empty;
  unsigned polls_left_ = 0;
  unsigned insert_polls_ = 2;
  unsigned remove_polls_ = 1;
  unsigned answer_delay_ms_ = 0;  // how long the card computes for each command
};

VirtualReader &virtual_reader();

}  // namespace emv::smartcard
