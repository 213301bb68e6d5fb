// Hex text conversion. Nothing is validated on purpose: callers rely on the
// plain arithmetic for malformed text (lower case, blanks), not on errors.
#include "common/hex.h"

uint16_t HexChar_To_Nibble(uint16_t c) {
  // Wraps modulo 65536 below '0'; only the low bits survive in Hex_To_Bin.
  return c <= '9' ? static_cast<uint16_t>(c - 48) : static_cast<uint16_t>(c - 55);
}

char Nibble_To_HexChar(uint8_t v) { return static_cast<char>(v <= 9 ? v + 48 : v + 55); }

void Hex_To_Bin(const char *src, uint8_t *dst, uint32_t count) {
  while (count != 0) {
    uint16_t high = HexChar_To_Nibble(static_cast<unsigned char>(src[0]));
    uint16_t low = HexChar_To_Nibble(static_cast<unsigned char>(src[1]));
    *dst = static_cast<uint8_t>(16 * high + low);
    src += 2;
    dst += 1;
    count -= 1;
  }
}

void Bin_To_Hex(const uint8_t *src, char *dst, uint32_t count) {
  while (count != 0) {
    dst[0] = Nibble_To_HexChar(static_cast<uint8_t>(*src >> 4));
    dst[1] = Nibble_To_HexChar(static_cast<uint8_t>(*src & 0x0F));
    src += 1;
    dst += 2;
    count -= 1;
  }
}
