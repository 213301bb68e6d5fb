/*
 * Checks how dol_parse turns a data object list into tag and length entries, and how dol_build
 * fills each length from a DolSource callback. For each primitive entry the source is asked for a
 * value; a missing value is zero-filled, and a present one is cut or padded according to the tag's
 * format from tag_format. Templates are zero-filled without asking the source. The tag dictionary
 * tests cover the formats that drive that cutting and padding, and the names returned for known
 * tags.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hex_util.h"
#include "libs/emv/dol.h"
#include "libs/emv/tags.h"

using emv::Bytes;
using emv::DolEntry;

namespace {

using Store = std::map<uint32_t, Bytes>;

// Returns a copy of the stored value, or nullopt when the tag is absent, which dol_build treats as
// missing.
std::optional<Bytes> look_up(const Store &store, uint32_t tag) {
  auto found = store.find(tag);
  if (found == store.end()) return std::nullopt;
  return found->second;
}

// Fails the current test with the parser's reason and byte offset if the DOL is refused.
std::vector<DolEntry> parse_ok(std::string_view text) {
  std::vector<DolEntry> dol;
  emv::TlvError error;
  EXPECT_TRUE(emv::dol_parse(hex(text), dol, &error)) << error.reason << " at " << error.offset;
  return dol;
}

// Trace: 9F02 is numeric, so 000123456789 cut to 3 bytes keeps the rightmost 456789, and 9F03
// asked for 7 gains one 00 on the left. 9F37 comes from the first source, DEADBEEF cut on the
// right to DEADBE. 9A asks for 0 bytes and adds nothing. 5A is cut on the right to 5413330089, and
// 9F20 is padded with FF.
TEST(DolBuild, TwoSourcesFirstWinsSecondFillsGapsUnknownZeroFilled) {
  const Store first{{0x9F02, hex("000123456789")}, {0x9F03, hex("000987654321")}, {0x9C, hex("09")},
                    {0x9F37, hex("DEADBEEF")},     {0x5A, hex("541333008902001F")},  {0x9F20, hex("12345F")},
                    {0x5F2A, hex("0978")}};
  const Store second{{0x9F1A, hex("0528")}, {0x95, hex("1234554321")}, {0x9F19, hex("654321012345")},
                     {0x9F37, hex("DEADCAFE")}};
  const auto dol = parse_ok("9F0203 9F0307 9F1A02 9506 5F2A02 9A00 9C03 9F3703 5A05 9F2005 9F1908");
  ASSERT_EQ(dol.size(), 11u);

  // Asks the first store and falls back to the second only when the first lacks the tag.
  const emv::DolSource both = [&](uint32_t tag) {
    auto value = look_up(first, tag);
    return value ? value : look_up(second, tag);
  };
  EXPECT_EQ(emv::to_hex(emv::dol_build(dol, both)),
            emv::to_hex(hex("456789 | 00000987654321 | 0528 | 123455432100 | 0978 | 000009 | DEADBE | "
                            "5413330089 | 12345FFFFF | 0000654321012345")));

  // Only the first source: the second's tags (9F1A, 95, 9F19) are zero-filled.
  const emv::DolSource only_first = [&](uint32_t tag) { return look_up(first, tag); };
  EXPECT_EQ(emv::to_hex(emv::dol_build(dol, only_first)),
            emv::to_hex(hex("456789 | 00000987654321 | 0000 | 000000000000 | 0978 | 000009 | DEADBE | "
                            "5413330089 | 12345FFFFF | 0000000000000000")));
}

// Numeric values keep their rightmost bytes and pad on the left with 00; compressed numeric keeps
// the leftmost bytes and pads on the right with FF; binary and unknown tags keep the leftmost
// bytes and pad with 00.
TEST(DolBuild, CutsAndPadsByFormat) {
  struct Case {
    const char *name;
    uint32_t tag;
    const char *value;
    uint8_t length;
    const char *expected;
  };
  const Case cases[] = {
      {"n exact", 0x9F02, "000000001000", 6, "000000001000"},
      {"n cut left", 0x9F02, "000000001000", 2, "1000"},
      {"n pad left", 0x5F2A, "78", 2, "0078"},
      {"cn cut right", 0x5A, "5413330089020011", 4, "54133300"},
      {"cn pad right with FF", 0x5A, "5413", 4, "5413FFFF"},
      {"b cut right", 0x9F37, "11223344", 2, "1122"},
      {"b pad right with 00", 0x95, "8000", 5, "8000000000"},
      {"unknown tag treated as b", 0xDF8101, "AB", 3, "AB0000"},
      {"empty value", 0x9F02, "", 3, "000000"},
      {"zero length asks for nothing", 0x9A, "261212", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes value = hex(c.value);
    const emv::DolSource source = [&](uint32_t tag) -> std::optional<Bytes> {
      if (tag == c.tag) return value;
      return std::nullopt;
    };
    EXPECT_EQ(emv::to_hex(emv::dol_build({DolEntry{c.tag, c.length}}, source)), emv::to_hex(hex(c.expected)));
  }
}

// Tag 70 is constructed, so its 3 bytes are zeros and only 9C reaches the source, whose 4-byte
// answer is cut to the single byte FF.
TEST(DolBuild, TemplatesAreZeroFilledWithoutAskingTheSource) {
  std::vector<uint32_t> asked;
  const emv::DolSource source = [&](uint32_t tag) -> std::optional<Bytes> {
    asked.push_back(tag);
    return hex("FFFFFFFF");
  };
  EXPECT_EQ(emv::dol_build(parse_ok("7003 9C01"), source), hex("000000 FF"));
  EXPECT_EQ(asked, std::vector<uint32_t>{0x9C});
}

// A tag grows by BER rules: 9F has its low five bits set, so a second byte follows, and 82 has its
// top bit set, so a third follows. The length after each tag is always one byte, so 80 reads as
// 128.
TEST(DolParse, ReadsTagsOfAnyWidthAndOneByteLengths) {
  const auto dol = parse_ok("9F0206 5A0A 9F8201FF 9580");
  ASSERT_EQ(dol.size(), 4u);
  EXPECT_EQ(dol[0].tag, 0x9F02u);
  EXPECT_EQ(dol[0].length, 6u);
  EXPECT_EQ(dol[1].tag, 0x5Au);
  EXPECT_EQ(dol[2].tag, 0x9F8201u);
  EXPECT_EQ(dol[2].length, 255u);
  EXPECT_EQ(dol[3].tag, 0x95u);
  EXPECT_EQ(dol[3].length, 128u) << "a DOL length byte is a plain count, not a BER length";
  EXPECT_TRUE(parse_ok("").empty());
}

// The offset is where the broken entry starts, not the failing byte: "9F0206 9F" fails at 3. A
// fourth tag byte is reported with the same reason as a cut-off tag.
TEST(DolParse, RefusesTruncatedEntries) {
  struct Case {
    const char *dol;
    const char *reason;
    size_t offset;
  };
  const Case cases[] = {
      {"9F0206 9F", "tag truncated or longer than three bytes", 3},
      {"9F0206 9F37", "length truncated", 3},
      {"5A", "length truncated", 0},
      {"9F818101", "tag truncated or longer than three bytes", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dol);
    std::vector<DolEntry> dol{DolEntry{0x9A, 3}};
    emv::TlvError error;
    EXPECT_FALSE(emv::dol_parse(hex(c.dol), dol, &error));
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(dol.size(), 1u) << "output must stay untouched";
  }
}

// dol_build picks its cutting and padding from these formats; DF01 maps to Binary, as the unknown
// tag does in CutsAndPadsByFormat.
TEST(TagDictionary, FormatsOfTheCommonTags) {
  using emv::DataFormat;
  const std::pair<uint32_t, DataFormat> cases[] = {
      {0x9F02, DataFormat::Numeric},           {0x9F03, DataFormat::Numeric},
      {0x5F2A, DataFormat::Numeric},           {0x9A, DataFormat::Numeric},
      {0x9C, DataFormat::Numeric},             {0x9F1A, DataFormat::Numeric},
      {0x9F21, DataFormat::Numeric},           {0x5F24, DataFormat::Numeric},
      {0x5F25, DataFormat::Numeric},           {0x9F41, DataFormat::Numeric},
      {0x5F34, DataFormat::Numeric},           {0x5A, DataFormat::CompressedNumeric},
      {0x9F20, DataFormat::CompressedNumeric}, {0x57, DataFormat::Binary},
      {0x9F37, DataFormat::Binary},            {0x95, DataFormat::Binary},
      {0x9F4E, DataFormat::Binary},            {0xDF01, DataFormat::Binary},
  };
  for (const auto &[tag, format] : cases) EXPECT_EQ(emv::tag_format(tag), format) << std::hex << tag;
}

// Unknown tags and tag 00 give a null pointer instead of a name, so callers must check before
// printing.
TEST(TagDictionary, NamesForTraces) {
  EXPECT_STREQ(emv::tag_name(0x9F02), "Amount, Authorised (Numeric)");
  EXPECT_STREQ(emv::tag_name(0x42), "Issuer Identification Number (IIN)");
  EXPECT_STREQ(emv::tag_name(0xBF0C), "File Control Information (FCI) Issuer Discretionary Data");
  EXPECT_STREQ(emv::tag_name(0x5A), "Application Primary Account Number (PAN)");
  EXPECT_EQ(emv::tag_name(0xDF8101), nullptr);
  EXPECT_EQ(emv::tag_name(0x00), nullptr);
}

}  // namespace
