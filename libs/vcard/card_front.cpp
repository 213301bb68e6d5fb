#include "libs/vcard/card_front.h"

namespace emv::vcard {

namespace {

constexpr uint8_t ins_get_response = 0xC0;

Bytes status_word(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

bool is_control(uint8_t code) {
  switch (static_cast<Control>(code)) {
    case Control::PowerOff:
    case Control::PowerOn:
    case Control::Reset:
    case Control::GetAtr:
      return true;
  }
  return false;
}

// A length as a T=0 card states it in SW2: 256 is 00.
uint8_t length_byte(size_t length) { return static_cast<uint8_t>(length & 0xFF); }

}  // namespace

CardFront::CardFront(card::VirtualCard card, bool t0_transfer) : card_(std::move(card)), t0_transfer_(t0_transfer) {}

std::optional<Bytes> CardFront::answer(std::span<const uint8_t> message) {
  if (message.size() == 1 && is_control(message[0])) return control(static_cast<Control>(message[0]));
  // Any other message is a command, however short, and the driver waits for
  // its answer: the card answers what it cannot parse with 6700, whereas
  // silence would hold the reader's transmit for ever.
  return t0_transfer_ ? t0_command(message) : command(message);
}

std::optional<Bytes> CardFront::control(Control code) {
  switch (code) {
    case Control::PowerOff:
    case Control::PowerOn:
    case Control::Reset:
      // Power cycles and resets lose what the card held for the session.
      card_.reset();
      pending_.reset();
      return std::nullopt;
    case Control::GetAtr:
      return card_.atr();
  }
  return std::nullopt;
}

Bytes CardFront::command(std::span<const uint8_t> apdu) { return card_.transmit(apdu); }

Bytes CardFront::t0_command(std::span<const uint8_t> apdu) {
  CommandApdu decoded;
  if (!CommandApdu::decode(apdu, decoded)) {
    pending_.reset();
    return card_.transmit(apdu);
  }
  if (decoded.ins == ins_get_response && pending_) return get_response(decoded);
  pending_.reset();
  const bool case_2 = decoded.data.empty() && decoded.le;
  Bytes response = card_.transmit(apdu);
  const size_t data_size = response.size() - 2;
  if (data_size == 0) return response;
  if (case_2 && *decoded.le != data_size) return status_word(0x6C, length_byte(data_size));
  if (case_2) return response;
  pending_ = std::move(response);
  return status_word(0x61, length_byte(data_size));
}

Bytes CardFront::get_response(const CommandApdu &apdu) {
  const size_t data_size = pending_->size() - 2;
  const size_t le = apdu.le.value_or(256);
  if (le != data_size) return status_word(0x6C, length_byte(data_size));
  Bytes response = std::move(*pending_);
  pending_.reset();
  return response;
}

}  // namespace emv::vcard
