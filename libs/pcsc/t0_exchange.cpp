#include "libs/pcsc/t0_exchange.h"

namespace emv::pcsc {

namespace {

constexpr uint8_t sw1_more_data = 0x61;
constexpr uint8_t sw1_wrong_le = 0x6C;
// A card that keeps announcing data must not hold the caller forever: 64
// parts of up to 256 bytes are far beyond any response buffer.
constexpr int max_rounds = 64;

// T=0 carries no Le in a case-4 command; the card answers 61xx instead.
Bytes for_protocol(std::span<const uint8_t> command, Protocol protocol) {
  CommandApdu apdu;
  if (protocol != Protocol::T0 || !CommandApdu::decode(command, apdu) || apdu.data.empty() || !apdu.le)
    return Bytes(command.begin(), command.end());
  apdu.le.reset();
  return apdu.encode();
}

// The command sent again with the Le the card asked for; nothing when the
// command carried no Le, as 6Cxx then answers nothing the terminal asked.
std::optional<Bytes> with_le(const Bytes &command, uint8_t le) {
  CommandApdu apdu;
  if (!CommandApdu::decode(command, apdu) || !apdu.le) return std::nullopt;
  apdu.le = le == 0 ? 256 : le;
  return apdu.encode();
}

Bytes get_response(uint8_t length) { return {0x00, 0xC0, 0x00, 0x00, length}; }

}  // namespace

std::optional<Bytes> exchange_apdu(std::span<const uint8_t> command, Protocol protocol, const RawTransmit &raw) {
  Bytes sent = for_protocol(command, protocol);
  Bytes data;
  for (int round = 0; round < max_rounds; ++round) {
    auto answer = raw(sent);
    if (!answer || answer->size() < 2) return std::nullopt;
    const uint8_t sw1 = (*answer)[answer->size() - 2];
    const uint8_t sw2 = (*answer)[answer->size() - 1];
    if (sw1 == sw1_wrong_le) {
      if (auto again = with_le(sent, sw2)) {
        sent = std::move(*again);
        continue;
      }
    }
    if (sw1 == sw1_more_data) {
      data.insert(data.end(), answer->begin(), answer->end() - 2);
      sent = get_response(sw2);
      continue;
    }
    data.insert(data.end(), answer->begin(), answer->end());
    return data;
  }
  return std::nullopt;
}

}  // namespace emv::pcsc
