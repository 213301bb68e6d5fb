#include "platform/dialogs/text_utils.h"

#include <cstdint>
#include <cstdlib>

namespace platform::dialogs {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t utf8_prefix_length(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes)
    return text.size();
  // A character is at most four bytes, so back up at most three; a longer
  // run of continuation bytes is not UTF-8 and is cut anywhere.
  size_t cut = max_bytes;
  for (int step = 0; step < 3 && cut > 0 && is_continuation_byte(text[cut]); ++step)
    --cut;
  return is_continuation_byte(text[cut]) ? max_bytes : cut;
}

std::string plain_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
  }
  return out;
}

int mul_div(int a, int b, int c) {
  if (c == 0)
    return -1;  // what MulDiv gives on a zero divisor
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t half = std::llabs(c) / 2;
  return static_cast<int>((product + (product < 0 ? -half : half)) / c);
}

}  // namespace platform::dialogs
