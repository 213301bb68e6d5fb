/*
 * Checks the BER-TLV decoder, encoder and lookup in emv. tlv_decode reads bytes into a tree of Tlv
 * objects, where a constructed object keeps its raw value and also gets children parsed from it.
 * On failure it reports a reason and the offset of the object that broke, and leaves the output
 * vector as it was. tlv_encode writes tags as stored and lengths in their shortest form, so
 * decoded objects encode back to their input. tlv_find searches the tree depth first, and the
 * lower-level readers move the position only on success.
 */
#include <gtest/gtest.h>

#include "hex_util.h"
#include "libs/emv/tlv.h"

using emv::Bytes;
using emv::Tlv;
using emv::TlvError;

namespace {

// Decodes and fails the current test with the input, reason and offset when the input is refused.
std::vector<Tlv> decode_ok(std::string_view text) {
  std::vector<Tlv> objects;
  TlvError error;
  EXPECT_TRUE(emv::tlv_decode(hex(text), objects, &error)) << text << ": " << error.reason << " at " << error.offset;
  return objects;
}

// Trace of 70 1A (26 bytes): 9F39 01 05 is 4 bytes, 57 10 with 16 bytes is 18, and 82 02 5900 is
// 4, so 4 + 18 + 4 = 26.
TEST(TlvDecode, RecordTemplateWithThreeObjects) {
  auto objects = decode_ok("701A9F390105571040123456789095D2512201197339300F82025900");
  ASSERT_EQ(objects.size(), 1u);
  const Tlv &record = objects[0];
  EXPECT_EQ(record.tag, 0x70u);
  EXPECT_TRUE(record.constructed());
  EXPECT_EQ(record.value.size(), 26u);
  ASSERT_EQ(record.children.size(), 3u);
  EXPECT_EQ(record.children[0].tag, 0x9F39u);
  EXPECT_EQ(record.children[0].value, hex("05"));
  EXPECT_EQ(record.children[1].tag, 0x57u);
  EXPECT_EQ(record.children[1].value, hex("40123456789095D2512201197339300F"));
  EXPECT_EQ(record.children[2].tag, 0x82u);
  EXPECT_EQ(record.children[2].value, hex("5900"));
}

TEST(TlvDecode, PrimitiveForms) {
  struct Case {
    const char *name;
    const char *input;
    uint32_t tag;
    const char *value;
  };
  // 81 says one length byte follows and 84 four; both give length 1 here, so longer than needed
  // length forms are accepted on input.
  const Case cases[] = {
      {"short length", "9C0109", 0x9C, "09"},
      {"long form, one length byte", "9C8101FF", 0x9C, "FF"},
      {"long form, four length bytes", "9C8400000001FF", 0x9C, "FF"},
      {"three-byte tag", "9F820101FF", 0x9F8201, "FF"},
      {"two-byte tag", "9F0206000000001000", 0x9F02, "000000001000"},
      {"empty value", "9A00", 0x9A, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto objects = decode_ok(c.input);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].tag, c.tag);
    EXPECT_EQ(objects[0].value, hex(c.value));
    EXPECT_TRUE(objects[0].children.empty());
  }
}

TEST(TlvDecode, RefusesMalformedInputWithReasonAndOffset) {
  struct Case {
    const char *input;
    const char *reason;
    size_t offset;
  };
  // The offset is where the failing object starts, at any depth: in "70 05 A5 03 9F 38 05" the
  // 9F38 inside A5 begins at byte 4. 80 and length fields over four bytes are refused outright,
  // while FFFFFFFF in four bytes passes as a length and fails on the short value.
  const Case cases[] = {
      {"9F", "tag truncated", 0},
      {"9C81", "length truncated", 0},
      {"9C0200", "value shorter than its length", 0},
      {"E0019F0001FF", "inner object overruns its constructed parent", 2},
      {"70039F0205", "inner object overruns its constructed parent", 2},
      {"5A0112 9C0200", "value shorter than its length", 3},
      {"9F8181", "tag longer than three bytes", 0},
      {"9C80", "indefinite length", 0},
      {"9C850000000001FF", "length field longer than four bytes", 0},
      {"9C84FFFFFFFF00", "value shorter than its length", 0},
      {"9C8201", "length truncated", 0},
      {"70 05 A5 03 9F 38 05", "inner object overruns its constructed parent", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<Tlv> objects;
    TlvError error;
    EXPECT_FALSE(emv::tlv_decode(hex(c.input), objects, &error));
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.offset, c.offset);
  }
}

// The error pointer is left out here, and objects still holds the single 5A from the earlier
// decode.
TEST(TlvDecode, FailureLeavesOutputUntouchedAndErrorIsOptional) {
  std::vector<Tlv> objects = decode_ok("5A0112");
  EXPECT_FALSE(emv::tlv_decode(hex("5A0112 9F"), objects));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].tag, 0x5Au);
}

// Bytes 00 and FF where a tag would start are skipped at top level and inside templates: 70 07
// covers 00, 9C0109, FF and 9A00, which is 7 bytes. A buffer of only padding decodes to no
// objects.
TEST(TlvDecode, SkipsPaddingBetweenObjectsAtEveryLevel) {
  auto objects = decode_ok("00 5A0112 FFFF 70 07 00 9C0109 FF 9A00 00 00");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].tag, 0x5Au);
  ASSERT_EQ(objects[1].children.size(), 2u);
  EXPECT_EQ(objects[1].children[0].tag, 0x9Cu);
  EXPECT_EQ(objects[1].children[1].tag, 0x9Au);
  EXPECT_TRUE(decode_ok("00FF00").empty());
}

// A chain of n templates 70, each holding the next, ending in 9A00.
Bytes nested(size_t levels) {
  Bytes inner = hex("9A00");
  for (size_t i = 0; i < levels; ++i) inner = emv::tlv_encode(0x70, inner);
  return inner;
}

// The limit lies between 15 and 16 templates around 9A00, and tlv_find reaching 9A shows the
// deepest accepted decode kept the whole chain.
TEST(TlvDecode, BoundsNestingDepth) {
  std::vector<Tlv> objects;
  TlvError error;
  EXPECT_TRUE(emv::tlv_decode(nested(15), objects, &error)) << error.reason;
  EXPECT_NE(emv::tlv_find(objects, 0x9A), nullptr);
  EXPECT_FALSE(emv::tlv_decode(nested(16), objects, &error));
  EXPECT_EQ(error.reason, "nesting too deep");
  // Hostile depth far beyond the bound must fail cleanly, not overflow the stack.
  Bytes deep;
  // Each 70 81 FF header claims 255 bytes made of more such headers; only the refusal is checked
  // here, not its reason.
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x70, 0x81, 0xFF});
  EXPECT_FALSE(emv::tlv_decode(deep, objects, &error));
}

// Lengths up to 127 take one byte; above that, 81 to 84 give the number of length bytes that
// follow, using as few as hold the value: 256 needs two (820100) and 65536 needs three.
TEST(TlvEncode, UsesMinimalLengthForms) {
  struct Case {
    size_t length;
    const char *encoded;
  };
  const Case cases[] = {
      {0, "00"},       {127, "7F"},         {128, "8180"},          {255, "81FF"},
      {256, "820100"}, {511, "8201FF"},     {65535, "82FFFF"},      {65536, "83010000"},
      {0x1000000, "8401000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(emv::tlv_encode_length(c.length), hex(c.encoded));
  }
}

// 128 is the first length that needs the long form, so the header grows from 2 to 3 bytes, and 511
// needs two length bytes.
TEST(TlvEncode, LongValuesUnderTag9C) {
  Bytes v128(128, 0xAB), v511(511, 0xCD);
  Bytes e128 = emv::tlv_encode(0x9C, v128), e511 = emv::tlv_encode(0x9C, v511);
  EXPECT_EQ(Bytes(e128.begin(), e128.begin() + 3), hex("9C8180"));
  EXPECT_EQ(e128.size(), 3u + 128u);
  EXPECT_EQ(Bytes(e511.begin(), e511.begin() + 4), hex("9C8201FF"));
  EXPECT_EQ(e511.size(), 4u + 511u);
  std::vector<Tlv> objects;
  ASSERT_TRUE(emv::tlv_decode(e511, objects));
  EXPECT_EQ(objects.at(0).value, v511);
}

// Tags are written as their stored bytes without leading zero bytes, yet tag 00 still gives one
// byte.
TEST(TlvEncode, TagsAsWritten) {
  EXPECT_EQ(emv::tlv_encode_tag(0x5A), hex("5A"));
  EXPECT_EQ(emv::tlv_encode_tag(0x9F02), hex("9F02"));
  EXPECT_EQ(emv::tlv_encode_tag(0x9F8201), hex("9F8201"));
  EXPECT_EQ(emv::tlv_encode_tag(0x00), hex("00"));
}

// The second input nests A5 inside 6F, so nested templates also have to encode back exactly.
TEST(TlvEncode, DecodedObjectsEncodeBackToTheSameBytes) {
  for (const char *text : {"701A9F390105571040123456789095D2512201197339300F82025900",
                           "6F1A840E315041592E5359532E4444463031A5088801025F2D02656E", "9F820101FF"}) {
    SCOPED_TRACE(text);
    auto objects = decode_ok(text);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(emv::tlv_encode(objects[0]), hex(text));
  }
}

// The template's length comes from its encoded children: 5A021234 and 5F340101 are 4 bytes each,
// so 08.
TEST(TlvEncode, BuiltTemplateTakesItsChildren) {
  Tlv record;
  record.tag = 0x70;
  record.children = {Tlv{0x5A, hex("1234"), {}}, Tlv{0x5F34, hex("01"), {}}};
  EXPECT_EQ(emv::tlv_encode(record), hex("7008 5A021234 5F340101"));
}

// The constructed flag is bit 0x20 of the tag's first byte: 70, BF and FF have it, 5A and 9F do
// not.
TEST(Tlv, TagFirstByteAndConstructedFlag) {
  struct Case {
    uint32_t tag;
    uint8_t first;
    bool constructed;
  };
  const Case cases[] = {
      {0x5A, 0x5A, false}, {0x70, 0x70, true},       {0x9F02, 0x9F, false},
      {0xBF0C, 0xBF, true}, {0x9F8201, 0x9F, false}, {0xFF8101, 0xFF, true},
  };
  for (const Case &c : cases) {
    Tlv tlv;
    tlv.tag = c.tag;
    EXPECT_EQ(tlv.tag_first_byte(), c.first) << std::hex << c.tag;
    EXPECT_EQ(tlv.constructed(), c.constructed) << std::hex << c.tag;
  }
}

// 6F 0E holds 84 (4 bytes) and A5 (10), and A5 holds BF0C, which holds 9F4D, so the search
// descends three levels. 5A sits at top level after 6F and is found after that tree.
TEST(Tlv, FindSearchesDepthFirstInOrder) {
  auto objects = decode_ok("6F 0E 84 02 A000 A5 08 BF0C 05 9F4D 02 0B0A 5A0112");
  const Tlv *log_entry = emv::tlv_find(objects, 0x9F4D);
  ASSERT_NE(log_entry, nullptr);
  EXPECT_EQ(log_entry->value, hex("0B0A"));
  EXPECT_EQ(emv::tlv_find(objects, 0x5A)->value, hex("12"));
  EXPECT_EQ(emv::tlv_find(objects, 0x9F02), nullptr);
}

// Trace: 9F02 moves pos to 2, and 82 01FF reads two length bytes as 511, moving pos to 5. The lone
// 9F at 5 is a cut-off tag, so pos stays 5; at 6, past the end, the length read fails and pos
// stays 6.
TEST(Tlv, ReadTagAndLengthAdvanceOnlyOnSuccess) {
  Bytes in = hex("9F02 8201FF 9F");
  size_t pos = 0;
  uint32_t tag = 0;
  size_t length = 0;
  ASSERT_TRUE(emv::tlv_read_tag(in, pos, tag));
  EXPECT_EQ(tag, 0x9F02u);
  EXPECT_EQ(pos, 2u);
  ASSERT_TRUE(emv::tlv_read_length(in, pos, length));
  EXPECT_EQ(length, 511u);
  EXPECT_EQ(pos, 5u);
  EXPECT_FALSE(emv::tlv_read_tag(in, pos, tag));
  EXPECT_EQ(pos, 5u);
  pos = 6;
  EXPECT_FALSE(emv::tlv_read_length(in, pos, length));
  EXPECT_EQ(pos, 6u);
}

// from_hex skips blanks, tabs and "|" between digits and accepts either case; it returns nullopt
// for an odd digit count, a non-hex character or a 0x prefix.
TEST(Hex, RoundTripAndSeparators) {
  EXPECT_EQ(emv::to_hex(Bytes{0x00, 0x9F, 0xab, 0xFF}), "009FABFF");
  EXPECT_EQ(emv::to_hex(Bytes{}), "");
  EXPECT_EQ(emv::from_hex("9f02 | 06\t00"), (Bytes{0x9F, 0x02, 0x06, 0x00}));
  EXPECT_EQ(emv::from_hex(""), Bytes{});
  EXPECT_EQ(emv::from_hex("9F0"), std::nullopt);
  EXPECT_EQ(emv::from_hex("9G"), std::nullopt);
  EXPECT_EQ(emv::from_hex("0x12"), std::nullopt);
}

}  // namespace
