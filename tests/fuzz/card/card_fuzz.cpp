// Arbitrary APDU sequences against the virtual card. Input: one flags byte,
// then commands as [length][bytes]; a length of 0 resets the card.
// Flags: bit 1 opens the transaction first (SELECT and GET PROCESSING
// OPTIONS), bits 2-3 card risk, bit 4 response format 1, bit 5 issuer
// authentication mandatory.
#include <cstddef>
#include <cstdint>

#include "libs/card/virtual_card.h"

namespace {

using emv::Bytes;
using emv::card::CardRisk;

const Bytes select_credit{0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x10, 0x10, 0x00};
const Bytes gpo{0x80, 0xA8, 0x00, 0x00, 0x08, 0x83, 0x06, 0x08, 0x40, 0xA1, 0xB2, 0xC3, 0xD4, 0x00};

const emv::card::Profile &base_profile() {
  static const emv::card::Profile profile = emv::card::default_profile();
  return profile;
}

emv::card::Profile profile_for(uint8_t flags) {
  emv::card::Profile p = base_profile();
  auto &app = p.applications[0];
  static constexpr CardRisk risks[] = {CardRisk::Online, CardRisk::Offline, CardRisk::Decline, CardRisk::Online};
  app.card_risk = risks[(flags >> 1) & 3];
  app.ac_response_format = (flags & 8) ? 1 : 2;
  app.issuer_auth_mandatory = (flags & 16) != 0;
  return p;
}

void check(const Bytes &response) {
  // Data (at most 256 bytes) and SW1 SW2, whatever the command.
  if (response.size() < 2 || response.size() > 258) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  emv::card::VirtualCard card(profile_for(data[0]));
  if (data[0] & 1) {
    check(card.transmit(select_credit));
    check(card.transmit(gpo));
  }
  size_t pos = 1;
  while (pos < size) {
    const size_t length = data[pos++];
    if (length == 0) {
      card.reset();
      continue;
    }
    const size_t n = length < size - pos ? length : size - pos;
    check(card.transmit({data + pos, n}));
    pos += n;
  }
  return 0;
}
