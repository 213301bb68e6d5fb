// Application cryptograms of the card: session key and MAC input.
#pragma once

#include <span>

#include "libs/card/profile.h"

namespace emv::card {

// EMV common session key for the ATC, from the ICC master key that option A
// derives from the application's issuer master key, PAN and PSN.
Bytes ac_session_key(const Application &app, uint16_t atc);

// The AC: ISO 9797-1 algorithm 3 MAC over the terminal's CDOL data ‖ AIP ‖
// ATC ‖ CVR.
Bytes application_cryptogram(std::span<const uint8_t> session_key, std::span<const uint8_t> cdol_data,
                             std::span<const uint8_t> aip, uint16_t atc, std::span<const uint8_t> cvr);

}  // namespace emv::card
