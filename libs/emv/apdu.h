// Command and response APDUs.
#pragma once

#include "libs/emv/tlv.h"

namespace emv {

struct CommandApdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  std::optional<uint16_t> le;  // 0x00 encodes 256

  // Empty when the command does not fit a short APDU (data over 255 bytes,
  // Le over 256).
  Bytes encode() const;
  // Short APDUs only (cases 1-4); false when malformed. Le byte 00 yields 256.
  static bool decode(std::span<const uint8_t> raw, CommandApdu &out);
};

struct ResponseApdu {
  Bytes data;
  uint16_t sw = 0;
  uint8_t sw1() const { return static_cast<uint8_t>(sw >> 8); }
  uint8_t sw2() const { return static_cast<uint8_t>(sw & 0xFF); }
  Bytes encode() const;
  static bool decode(std::span<const uint8_t> raw, ResponseApdu &out);
};

// The card commands of EMV Book 3, one function each.
CommandApdu select_by_name(std::span<const uint8_t> name, bool next = false);
CommandApdu read_record(uint8_t sfi, uint8_t record);
CommandApdu get_processing_options(std::span<const uint8_t> pdol_data);
CommandApdu get_data(uint16_t tag);
CommandApdu get_challenge();
CommandApdu verify(uint8_t p2_qualifier, std::span<const uint8_t> pin_data);
CommandApdu internal_authenticate(std::span<const uint8_t> ddol_data);
CommandApdu generate_ac(uint8_t reference_control, std::span<const uint8_t> cdol_data);
CommandApdu external_authenticate(std::span<const uint8_t> issuer_auth_data);

}  // namespace emv
