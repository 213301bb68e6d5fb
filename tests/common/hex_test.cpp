/*
 * Pins down the hex helpers' exact arithmetic, including on text that is not valid hex. Hex_To_Bin
 * and Bin_To_Hex must touch exactly count bytes or characters, reading and writing nothing at
 * count zero, and every byte must survive an encode-then-decode round trip. The single-character
 * conversions are checked directly, so the decode cases can be traced through them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"

namespace {

struct DecodeCase {
  const char *name;
  const char *text;
  uint32_t count;
  std::vector<uint8_t> bytes;
};

// Malformed text decodes by the arithmetic alone; the configuration file's
// lower-case and blank-prefixed lengths depend on exactly these values.
const DecodeCase decode_cases[] = {
    {"UpperCasePairs", "910A", 2, {0x91, 0x0A}},
    {"LowerCaseSecondAddsThirtyTwo", "0c", 1, {0x2C}},
    {"LowerCaseFirstDecodesAsUpper", "c0", 1, {0xC0}},
    {"LowerCaseBoth", "ff", 1, {0x1F}},
    {"UpperCaseBoth", "FF", 1, {0xFF}},
    {"BlankFirstContributesNothing", " 8", 1, {0x08}},
    {"BlankThenLengthReadsOnlyTheBlankAndDigit", " 0C", 1, {0x00}},
    {"LettersBeyondF", "0G", 1, {0x10}},
};

class HexDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HexDecode, WritesExactlyCountBytes) {
  const DecodeCase &c = GetParam();
  uint8_t out[8];
  // 0xEE fills the buffer so a write past count shows up; with eight bytes, count must stay below
  // 8.
  memset(out, 0xEE, sizeof(out));
  // Each byte decodes as 16 times the first character's value plus the second's, keeping the low
  // byte: "c0" is (99-55)*16 = 704, low byte 0xC0, and "ff" is 47*16+47 = 799, low byte 0x1F.
  Hex_To_Bin(c.text, out, c.count);
  EXPECT_EQ(std::vector<uint8_t>(out, out + c.count), c.bytes);
  EXPECT_EQ(out[c.count], 0xEE) << "wrote past count";
}

INSTANTIATE_TEST_SUITE_P(Cases, HexDecode, ::testing::ValuesIn(decode_cases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) { return info.param.name; });

TEST(Hex, CountZeroReadsAndWritesNothing) {
  uint8_t byte = 0xEE;
  char text[2] = {'x', 'x'};
  // A null pointer with count zero must be left untouched.
  Hex_To_Bin(nullptr, &byte, 0);  // would fault if it read
  EXPECT_EQ(byte, 0xEE);
  Bin_To_Hex(&byte, text, 0);
  EXPECT_EQ(text[0], 'x');
  Hex_To_Bin("12", nullptr, 0);  // would fault if it wrote
  Bin_To_Hex(nullptr, nullptr, 0);
}

TEST(Hex, EncodesUpperCaseHighNibbleFirstWithoutTerminator) {
  const uint8_t tag[] = {0x9F, 0x02, 0xAB};
  char text[8];
  memset(text, '#', sizeof(text));
  Bin_To_Hex(tag, text, 3);
  EXPECT_EQ(std::string(text, 6), "9F02AB");
  EXPECT_EQ(text[6], '#') << "nothing behind the characters";
}

TEST(Hex, SingleCharacterConversions) {
  EXPECT_EQ(HexChar_To_Nibble('0'), 0);
  EXPECT_EQ(HexChar_To_Nibble('9'), 9);
  EXPECT_EQ(HexChar_To_Nibble('A'), 10);
  EXPECT_EQ(HexChar_To_Nibble('F'), 15);
  EXPECT_EQ(HexChar_To_Nibble('a'), 0x2A);
  // ' ' is 32-48 = -16; the expected 0xFFF0 shows the difference wraps in a 16-bit result.
  EXPECT_EQ(HexChar_To_Nibble(' '), 0xFFF0) << "wraps below '0'";
  EXPECT_EQ(HexChar_To_Nibble(0xFF), 0xFF - 55) << "high characters taken without sign";
  for (uint8_t v = 0; v < 16; ++v)
    EXPECT_EQ(Nibble_To_HexChar(v), "0123456789ABCDEF"[v]);
}

TEST(Hex, EveryByteSurvivesTheRoundTrip) {
  for (int value = 0; value < 256; ++value) {
    uint8_t byte = static_cast<uint8_t>(value), back = 0;
    char text[2];
    Bin_To_Hex(&byte, text, 1);
    Hex_To_Bin(text, &back, 1);
    EXPECT_EQ(back, byte) << std::string(text, 2);
  }
}

TEST(Hex, HighCharactersInTextAreNotSignExtended) {
  // 0xB0 must decode as 176 - 55, not as a negative char widened.
  const char text[] = {'\xB0', '0'};
  uint8_t byte = 0;
  Hex_To_Bin(text, &byte, 1);
  // 0xB0 gives 176-55 = 121, and 121*16 = 1936 keeps its low byte 0x90.
  EXPECT_EQ(byte, static_cast<uint8_t>(16 * (0xB0 - 55)));
}

}  // namespace
