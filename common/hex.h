// Bytes as hexadecimal text: two characters per byte, high nibble first.
// Nothing is validated: malformed input yields what the arithmetic gives.
#pragma once

#include <cstdint>

uint16_t HexChar_To_Nibble(uint16_t c);
char Nibble_To_HexChar(uint8_t v);
// Reads exactly 2 * count characters of src, writes exactly count bytes.
void Hex_To_Bin(const char *src, uint8_t *dst, uint32_t count);
// Writes exactly 2 * count characters, no terminator.
void Bin_To_Hex(const uint8_t *src, char *dst, uint32_t count);
