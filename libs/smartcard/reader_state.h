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

namespace emv::smartcard {

inline constexpr std::string_view reader_name = "Virtual EMV Reader 0";

// Results of the reader exports: 0 is success throughout.
enum Status : uint32_t {
  status_ok = 0,
  status_no_card = 1,     // reader closed or no card in it
  status_bad_argument = 2,
  status_too_small = 3,   // the caller's buffer cannot take the answer
  status_no_profile = 4,  // the card profile named by SMARTCARD_CARD is unusable
  status_not_supported = 5,
};

class VirtualReader {
 public:
  // Opens the smart-card reader (empty port) or the COM-port stripe reader;
  // reads the environment and loads the card. Reopening starts afresh.
  Status open(std::string_view name, std::string_view port);
  void close();

  // Card presence as polled: absent for the insertion polls, then present;
  // every poll after the one that reported the insertion is a removal poll.
  bool check_connect();
  void eject();
  bool card_out();
  bool is_open();

  Status atr(Bytes &out);
  Status transmit(std::span<const uint8_t> command, Bytes &response);
  Status stripe(Bytes &out);
  Status track(int number, std::string &out);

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
};

VirtualReader &the_reader();

}  // namespace emv::smartcard
