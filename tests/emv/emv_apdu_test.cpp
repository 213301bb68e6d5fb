/*
 * Checks the short-form command and response APDU codec and the card command builders in emv.
 * Decoding splits a command into the four header bytes, an optional Lc with data and an optional
 * Le, and encode must give back the input byte for byte. Malformed input is refused without
 * touching the output object. Extended lengths are not handled: Lc 00 is refused on decode, and
 * data over 255 bytes or Le over 256 encodes to an empty vector. The builder results are compared
 * as hex strings so that a mismatch prints readably.
 */
#include <gtest/gtest.h>

#include "hex_util.h"
#include "libs/emv/apdu.h"

using emv::Bytes;
using emv::CommandApdu;
using emv::ResponseApdu;

namespace {

TEST(CommandApdu, DecodesTheFourShortCases) {
  struct Case {
    const char *name;
    const char *raw;
    const char *data;
    std::optional<uint16_t> le;
  };
  // An Le byte of 00 decodes as 256 and is written back as 00, so the round trip holds; an absent
  // Le stays nullopt and adds no byte.
  const Case cases[] = {
      {"case 1", "00A40400", "", std::nullopt},
      {"case 2", "00B2010C00", "", 256},
      {"case 2, Le 10", "80CA9F1710", "", 0x10},
      {"case 3", "00200080 08 241234FFFFFFFFFF", "241234FFFFFFFFFF", std::nullopt},
      {"case 4", "00A40400 07 A0000000031010 00", "A0000000031010", 256},
      {"case 4, one data byte, Le FF", "80AE8000 01 AA FF", "AA", 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CommandApdu apdu;
    ASSERT_TRUE(CommandApdu::decode(hex(c.raw), apdu));
    const Bytes raw = hex(c.raw);
    EXPECT_EQ(apdu.cla, raw[0]);
    EXPECT_EQ(apdu.ins, raw[1]);
    EXPECT_EQ(apdu.p1, raw[2]);
    EXPECT_EQ(apdu.p2, raw[3]);
    EXPECT_EQ(apdu.data, hex(c.data));
    EXPECT_EQ(apdu.le, c.le);
    EXPECT_EQ(apdu.encode(), raw) << "encode must give back the same bytes";
  }
}

TEST(CommandApdu, RefusesMalformed) {
  struct Case {
    const char *name;
    const char *raw;
  };
  // Data longer than Lc is refused only when more than one byte is left over, because exactly one
  // extra byte is read as Le.
  const Case cases[] = {
      {"empty", ""},
      {"header cut short", "00A404"},
      {"Lc larger than the data", "00A40400 07 A00000000310"},
      {"Lc smaller than the data, more than one byte over", "00A40400 02 A0000000 00"},
      {"Lc 00 (extended length)", "00A40400 00 0007"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CommandApdu apdu;
    // A sentinel in ins lets the check below see that a failed decode wrote nothing.
    apdu.ins = 0x42;
    EXPECT_FALSE(CommandApdu::decode(hex(c.raw), apdu));
    EXPECT_EQ(apdu.ins, 0x42) << "output must stay untouched";
  }
}

// 256 data bytes cannot fit a one-byte Lc, so encode gives an empty vector; with 255 bytes the
// result is 4 header + 1 Lc + 255 data + 1 Le = 261 bytes, and Le 257 is beyond what the 00 byte
// can express.
TEST(CommandApdu, EncodeRefusesWhatAShortApduCannotCarry) {
  CommandApdu apdu = emv::internal_authenticate(Bytes(256, 0x11));
  EXPECT_TRUE(apdu.encode().empty());
  apdu.data.resize(255);
  EXPECT_EQ(apdu.encode().size(), 4u + 1u + 255u + 1u);
  apdu.le = 257;
  EXPECT_TRUE(apdu.encode().empty());
}

// The last two bytes form the status word and everything before them is data; a single byte is
// refused.
TEST(ResponseApdu, SplitsDataAndStatusWord) {
  ResponseApdu response;
  ASSERT_TRUE(ResponseApdu::decode(hex("6F0084009000"), response));
  EXPECT_EQ(response.data, hex("6F008400"));
  EXPECT_EQ(response.sw, 0x9000);
  EXPECT_EQ(response.encode(), hex("6F0084009000"));
  ASSERT_TRUE(ResponseApdu::decode(hex("6A82"), response));
  EXPECT_TRUE(response.data.empty());
  EXPECT_EQ(response.sw1(), 0x6A);
  EXPECT_EQ(response.sw2(), 0x82);
  EXPECT_FALSE(ResponseApdu::decode(hex("90"), response));
}

TEST(CardCommands, EncodeAsEmvDefinesThem) {
  const Bytes aid = hex("A0000000041010");
  struct Case {
    const char *name;
    CommandApdu apdu;
    const char *raw;
  };
  // read_record puts the record number in P1 and (SFI << 3) | 4 in P2: SFI 1 gives 0C and SFI 30
  // gives F4. GPO wraps its data in tag 83 with a length, so empty data still sends 8300.
  const Case cases[] = {
      {"SELECT first", emv::select_by_name(aid), "00A40400 07 A0000000041010 00"},
      {"SELECT next", emv::select_by_name(aid, true), "00A40402 07 A0000000041010 00"},
      {"READ RECORD SFI 1 record 1", emv::read_record(1, 1), "00B2010C 00"},
      {"READ RECORD SFI 30 record 255", emv::read_record(30, 255), "00B2FFF4 00"},
      {"GPO empty PDOL", emv::get_processing_options({}), "80A80000 02 8300 00"},
      {"GPO with data", emv::get_processing_options(hex("0978")), "80A80000 04 83020978 00"},
      {"GET DATA ATC", emv::get_data(0x9F36), "80CA9F36 00"},
      {"GET DATA one-byte tag", emv::get_data(0x5A), "80CA005A 00"},
      {"GET CHALLENGE", emv::get_challenge(), "00840000 00"},
      {"VERIFY plaintext", emv::verify(0x80, hex("241234FFFFFFFFFF")), "00200080 08 241234FFFFFFFFFF"},
      {"INTERNAL AUTHENTICATE", emv::internal_authenticate(hex("01020304")), "00880000 04 01020304 00"},
      {"GENERATE AC ARQC with CDA", emv::generate_ac(0x90, hex("AABB")), "80AE9000 02 AABB 00"},
      {"EXTERNAL AUTHENTICATE", emv::external_authenticate(hex("1122334455667788 3030")),
       "00820000 0A 1122334455667788 3030"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emv::to_hex(c.apdu.encode()), emv::to_hex(hex(c.raw)));
  }
}

}  // namespace
