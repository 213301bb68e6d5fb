#include <cctype>

#include "libs/emv/tlv.h"

namespace emv {

// Each byte becomes two uppercase digits, high nibble first, so 9F 02 gives "9F02".
std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

namespace {

int nibble_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Blanks and '|' only separate fields for the reader.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '|'; }

}  // namespace

// Digits of either case are paired high nibble first, and separators may fall anywhere, even
// inside a byte, so "9F 0 2" gives 9F 02. Empty or all-separator text gives an empty vector, not
// nullopt.
std::optional<Bytes> from_hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (is_separator(c)) continue;
    int value = nibble_value(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;  // odd digit count: a byte cut in half
  return bytes;
}

}  // namespace emv
