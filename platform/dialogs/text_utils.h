// Small text rules the dialog layer shares between its backends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::dialogs {

// How many leading bytes of text fit in max_bytes without splitting a UTF-8
// character.
size_t utf8_prefix_length(std::string_view text, size_t max_bytes);

// "\r\n", a lone "\r" and a lone "\n" each become one "\n".
std::string plain_newlines(std::string_view text);

// MulDiv as Windows rounds it: a * b / c to the nearest, halves away from 0.
int mul_div(int a, int b, int c);

}  // namespace platform::dialogs
