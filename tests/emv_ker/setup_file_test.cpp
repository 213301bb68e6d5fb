/*
 * Checks the terminal setup reader. parse_setup turns line-based text into a TerminalSetup, and
 * load_setup_file reads a file for it. Each line has one keyword with a fixed number of hex or
 * decimal values; # starts a comment, and leading blanks and CRLF endings are accepted. Failures
 * return an error text naming the line and the reason, and a setup lacking 5F2A or any AID is
 * refused. File-level failures name the path or reject content that is not text, and the shipped
 * setup must load.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kernel_test_support.h"
#include "libs/emv_ker/setup_file.h"

namespace emv::kernel::test {
namespace {

const std::string kMinimal = "term 9F1A 0840\nterm 5F2A 0978\nterm 9F33 E0F8C8\nterm 9F35 14\naid A0000000031010 008C exact\n";

TEST(SetupFile, ReadsEveryKindOfEntry) {
  TerminalSetup setup;
  std::string error;
  // Adds a comment line, leading spaces with a trailing comment and a CRLF ending, and two capk
  // lines for the same RID and index. 128 hex digits give a 64-byte modulus.
  std::string text = kMinimal +
                     "# comment line\n"
                     "  tac_denial 0010000000   # trailing comment\r\n"
                     "tac_online DC4004F800\ntac_default DC4000A800\n"
                     "random_selection 1000 20 50\n"
                     "ddol 9F3704\ntdol 9F0206\n"
                     "aid F000000001 0001 partial\n"
                     "capk F000000001 92 03 301231 " + std::string(128, 'C') + "\n"
                     "revoked F000000001 92 123456\n"
                     "capk F000000001 92 03 991231 " + std::string(128, 'D') + "\n";
  ASSERT_TRUE(parse_setup(text, setup, error)) << error;
  EXPECT_EQ(to_hex(setup.terminal_data.at(0x5F2A)), "0978");
  EXPECT_EQ(to_hex(setup.tac_online), "DC4004F800");
  EXPECT_EQ(setup.random.threshold, 1000u);
  EXPECT_EQ(setup.random.max_target_percent, 50u);
  EXPECT_EQ(to_hex(setup.default_tdol), "9F0206");
  ASSERT_EQ(setup.aids.size(), 2u);
  EXPECT_FALSE(setup.aids[0].partial);
  EXPECT_TRUE(setup.aids[1].partial);
  // Keys are looked up by RID and index, and the second capk line replaced the first instead of
  // adding a key.
  const CaPublicKey *key = setup.find_ca_key(hex("F000000001"), 0x92);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->modulus.size(), 64u);
  EXPECT_EQ(to_hex(key->expiry), "991231") << "a later line for the same key replaces the earlier";
  EXPECT_EQ(setup.ca_keys.size(), 1u);
  EXPECT_EQ(setup.find_ca_key(hex("F000000001"), 0x93), nullptr);
  // Revocation matches RID, index and serial exactly; 123457 differs only in its last digit.
  EXPECT_TRUE(setup.is_revoked(hex("F000000001"), 0x92, hex("123456")));
  EXPECT_FALSE(setup.is_revoked(hex("F000000001"), 0x92, hex("123457")));
}

struct BadSetup {
  const char *name;
  std::string text;
  const char *reason;  // part of the error text
};

class SetupFileErrors : public ::testing::TestWithParam<BadSetup> {};

// Only part of the error text is compared, so a row checks the line number only where its reason
// includes it.
TEST_P(SetupFileErrors, AreRefusedWithTheLine) {
  TerminalSetup setup;
  std::string error;
  EXPECT_FALSE(parse_setup(GetParam().text, setup, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupFileErrors,
    ::testing::Values(
        BadSetup{"UnknownKeyword", kMinimal + "colour blue\n", "line 6: unknown keyword 'colour'"},
        BadSetup{"OddHex", kMinimal + "term 9F1E 123\n", "line 6: bad hex"},
        BadSetup{"NotHex", kMinimal + "tac_online DC40XXF800\n", "bad hex"},
        BadSetup{"WrongLength", kMinimal + "term 9F33 E0F8\n", "must be 3 bytes"},
        BadSetup{"TacLength", kMinimal + "tac_denial 00100000\n", "must be 5 bytes"},
        BadSetup{"TooFewFields", kMinimal + "aid A0000000031010 008C\n", "'aid' takes 3 values"},
        BadSetup{"TooManyFields", kMinimal + "term 9F1A 0840 0978\n", "'term' takes 2 values"},
        BadSetup{"BadSelection", kMinimal + "aid A0000000031010 008C maybe\n", "partial"},
        BadSetup{"ShortAid", kMinimal + "aid A000 008C exact\n", "AID must be"},
        BadSetup{"BadTag", kMinimal + "term 9F 01\n", "bad tag"},
        BadSetup{"PercentOver99", kMinimal + "random_selection 0 20 150\n", "bad number"},
        BadSetup{"TargetAboveMax", kMinimal + "random_selection 0 60 50\n", "above the maximum"},
        BadSetup{"NegativeNumber", kMinimal + "random_selection -5 1 2\n", "bad number"},
        BadSetup{"ShortModulus", kMinimal + "capk F000000001 92 03 301231 C0C0\n", "modulus"},
        BadSetup{"MissingCurrency", "term 9F1A 0840\nterm 9F33 E0F8C8\nterm 9F35 14\naid A0000000031010 008C exact\n",
                 "terminal data 5F2A missing"},
        BadSetup{"NoAid", "term 9F1A 0840\nterm 5F2A 0978\nterm 9F33 E0F8C8\nterm 9F35 14\n", "no supported AID"},
        BadSetup{"Empty", "", "missing"}),
    [](const auto &info) { return info.param.name; });

TEST(SetupFile, FileErrorsNameTheFile) {
  TerminalSetup setup;
  std::string error;
  // The error quotes the path exactly as it was given.
  EXPECT_FALSE(load_setup_file("/nonexistent/test_ttype14.cfg", setup, error));
  EXPECT_EQ(error, "cannot open setup file '/nonexistent/test_ttype14.cfg'");

  auto path = std::filesystem::temp_directory_path() / "emv_ker_setup_binary.cfg";
  // The explicit length keeps the embedded NUL and 0x01 bytes: 14 characters, the two escapes and
  // the literal's own terminator make 17.
  std::ofstream(path, std::ios::binary) << std::string("term 9F1A 0840\0\x01", 17);
  EXPECT_FALSE(load_setup_file(path.string(), setup, error));
  EXPECT_NE(error.find("not text"), std::string::npos) << error;
  std::filesystem::remove(path);
}

// The same setup file that kernel_fuzz loads.
TEST(SetupFile, ShippedFileParses) {
  TerminalSetup setup;
  std::string error;
  ASSERT_TRUE(load_setup_file(EMV_KER_SHIPPED_SETUP, setup, error)) << error;
  EXPECT_EQ(to_hex(setup.terminal_data.at(0x9F35)), "14");
  EXPECT_FALSE(setup.ca_keys.empty());
}

}  // namespace
}  // namespace emv::kernel::test
