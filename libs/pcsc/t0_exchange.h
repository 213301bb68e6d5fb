// One command APDU for one whole response APDU over a transmission protocol
// that may split it: on T=0 the card announces data with 61xx (fetched with
// GET RESPONSE) or asks for the exact Le with 6Cxx, and a case-4 command goes
// without its Le. Kept apart from PC/SC so that it can be driven by a test card.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "libs/emv/apdu.h"

namespace emv::pcsc {

enum class Protocol { T0, T1 };

// Sends bytes to the card as they are; the raw answer (data, SW1 SW2) or
// nothing when the transport failed.
using RawTransmit = std::function<std::optional<Bytes>(std::span<const uint8_t>)>;

// The data of every part followed by the final SW1 SW2, or nothing when the
// transport failed, the card answered under two bytes or never finished.
std::optional<Bytes> exchange_apdu(std::span<const uint8_t> command, Protocol protocol, const RawTransmit &raw);

}  // namespace emv::pcsc
