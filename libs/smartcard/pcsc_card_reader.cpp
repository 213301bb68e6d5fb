/*
 * Maps the reader interface onto pcsc::PcscReader. Open refuses any COM port, presence and removal
 * both come from one presence query, and a failed ATR or exchange reads as no card. Stripe and
 * track calls are not supported.
 */
#include "libs/smartcard/pcsc_card_reader.h"

namespace emv::smartcard {

Status PcscCardReader::open(std::string_view name, std::string_view port) {
  if (!port.empty()) return status_not_supported;
  return reader_.open(name) ? status_ok : status_bad_argument;
}

void PcscCardReader::close() { reader_.close(); }

Presence PcscCardReader::check_connect() {
  switch (reader_.card_present()) {
    case pcsc::Presence::absent:
      return presence_none;
    case pcsc::Presence::present:
      return presence_card;
    case pcsc::Presence::another_card:
      return presence_another_card;
  }
  // Reached only for a value outside the three cases, which reads as no card.
  return presence_none;
}

// Nothing pushes a card out of a PC/SC reader: the holder takes it.
void PcscCardReader::eject() {}

bool PcscCardReader::card_out() { return reader_.card_present() == pcsc::Presence::absent; }

bool PcscCardReader::is_open() { return reader_.is_open(); }

Status PcscCardReader::atr(Bytes &out) {
  auto atr = reader_.atr();
  if (!atr) return status_no_card;
  out = std::move(*atr);
  return status_ok;
}

Status PcscCardReader::transmit(std::span<const uint8_t> command, Bytes &response) {
  auto answer = reader_.transmit(command);
  // Any failed exchange, not only a removed card, is reported as status_no_card.
  if (!answer) return status_no_card;
  response = std::move(*answer);
  return status_ok;
}

Status PcscCardReader::stripe(Bytes &) { return status_not_supported; }

Status PcscCardReader::track(int, std::string &) { return status_not_supported; }

}  // namespace emv::smartcard
