// How the kernel reaches the card: whole command APDU in, whole response
// APDU (data, SW1, SW2) out.
#pragma once

#include "libs/emv/tlv.h"

namespace emv::kernel {

class CardTransport {
 public:
  virtual ~CardTransport() = default;
  // Powers the card if needed and gives its ATR; false when no card answers.
  virtual bool power_on(Bytes &atr) = 0;
  // false when the exchange itself failed (card removed, reader error).
  virtual bool exchange(const Bytes &capdu, Bytes &rapdu) = 0;
};

}  // namespace emv::kernel
