// What the virtual card answers to each message of the vpcd protocol: one
// byte naming a control (power off, power on, reset, get ATR) is one, any
// other message a command APDU. Optionally the card talks as a T=0 card does, making the
// reader fetch response data with GET RESPONSE and state the exact Le.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "libs/card/virtual_card.h"

namespace emv::vcard {

enum class Control : uint8_t { PowerOff = 0x00, PowerOn = 0x01, Reset = 0x02, GetAtr = 0x04 };

class CardFront {
 public:
  // t0_transfer: data is announced with 61xx and handed out by GET RESPONSE,
  // and a case-2 command with the wrong Le is answered 6Cxx.
  CardFront(card::VirtualCard card, bool t0_transfer);

  // The answer to send back, or nothing for the controls that take none.
  std::optional<Bytes> answer(std::span<const uint8_t> message);

 private:
  std::optional<Bytes> control(Control code);
  Bytes command(std::span<const uint8_t> apdu);
  Bytes t0_command(std::span<const uint8_t> apdu);
  Bytes get_response(const CommandApdu &apdu);

  card::VirtualCard card_;
  bool t0_transfer_;
  // Response data with the final SW1 SW2, waiting for GET RESPONSE.
  std::optional<Bytes> pending_;
};

}  // namespace emv::vcard
