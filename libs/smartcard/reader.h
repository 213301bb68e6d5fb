// What a reader of the library offers the exports: the built-in virtual
// reader and PC/SC readers alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libs/emv/apdu.h"

namespace emv::smartcard {

// Results of the reader exports: 0 is success throughout.
enum Status : uint32_t {
  status_ok = 0,
  status_no_card = 1,     // reader closed or no card in it
  status_bad_argument = 2,
  status_too_small = 3,   // the caller's buffer cannot take the answer
  status_no_profile = 4,  // the card profile named by SMARTCARD_CARD is unusable
  status_not_supported = 5,
  status_no_record = 6,   // the card record named by SMARTCARD_RECORD cannot be written
};

// What CheckConnect reports. The console waits for a card's removal while it
// reports exactly 1, so a card swapped for another must read otherwise.
enum Presence : uint32_t {
  presence_none = 0,
  presence_card = 1,          // a card is in: the one the last poll saw, if it saw one
  presence_another_card = 2,  // the card the last poll saw went, and another is in
};

class Reader {
 public:
  virtual ~Reader() = default;

  virtual Status open(std::string_view name, std::string_view port) = 0;
  virtual void close() = 0;
  // Card presence as polled by the console; connects (powers) a new card.
  virtual Presence check_connect() = 0;
  virtual void eject() = 0;
  virtual bool card_out() = 0;
  virtual bool is_open() = 0;

  virtual Status atr(Bytes &out) = 0;
  virtual Status transmit(std::span<const uint8_t> command, Bytes &response) = 0;
  virtual Status stripe(Bytes &out) = 0;
  virtual Status track(int number, std::string &out) = 0;
};

// The reader the exports drive: the one OpenReader last chose.
Reader &the_reader();
// Makes the reader for name and port the one the exports drive, closing the
// other: the virtual reader for its own name or any COM port, PC/SC otherwise.
Reader &use_reader_for(std::string_view name, std::string_view port);

}  // namespace emv::smartcard
