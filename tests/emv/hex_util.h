// Hex literals for test tables.
#pragma once

#include <stdexcept>
#include <string_view>

#include "libs/emv/tlv.h"

// Decodes a test hex literal and throws std::invalid_argument if it is malformed, so a typo in a
// table fails its test at once.
inline emv::Bytes hex(std::string_view text) {
  auto bytes = emv::from_hex(text);
  if (!bytes) throw std::invalid_argument("bad hex literal in test");
  return *bytes;
}
