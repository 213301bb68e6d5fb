/*
 * Computes the card's application cryptogram: it derives a session key from the ATC, then takes a
 * MAC over the transaction inputs.
 */
#include "libs/card/cryptogram.h"

#include "libs/emv/crypto.h"

namespace emv::card {

Bytes ac_session_key(const Application &app, uint16_t atc) {
  const Bytes master = derive_icc_master_key_a(app.issuer_master_key, app.pan_digits(), app.pan_sequence());
  // The ATC fills the first two bytes big-endian and the remaining six are zero, e.g. ATC 0x0012
  // gives 00 12 00 00 00 00 00 00.
  const Bytes r{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc), 0, 0, 0, 0, 0, 0};
  return derive_common_session_key(master, r);
}

Bytes application_cryptogram(std::span<const uint8_t> session_key, std::span<const uint8_t> cdol_data,
                             std::span<const uint8_t> aip, uint16_t atc, std::span<const uint8_t> cvr) {
  // The MAC input order is fixed: CDOL data, AIP, ATC high then low byte, CVR.
  Bytes input(cdol_data.begin(), cdol_data.end());
  input.insert(input.end(), aip.begin(), aip.end());
  input.push_back(static_cast<uint8_t>(atc >> 8));
  input.push_back(static_cast<uint8_t>(atc));
  input.insert(input.end(), cvr.begin(), cvr.end());
  return mac_iso9797_alg3(session_key, input);
}

}  // namespace emv::card
