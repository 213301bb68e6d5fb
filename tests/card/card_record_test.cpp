// The card's record: what a test bench judges a terminal by, so each
// command must come out with its answer and its data decoded by the card's
// own DOLs, also where the terminal got them wrong.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::CardRecord;
using emv::card::VirtualCard;

class CardRecordTest : public ::testing::Test {
 protected:
  // The file name joins the random seed and the test name, so different tests and seeds get their
  // own file; it is removed first so leftovers cannot leak into text().
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("card_record_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // The record is attached before any command so that the power-on is captured; EXPECT lets the
  // test go on and report what follows.
  VirtualCard recording_card(const std::string &profile_name) {
    VirtualCard card(profile(profile_name));
    std::string error;
    auto record = CardRecord::open(path_, &error);
    EXPECT_TRUE(record) << error;
    card.record_to(record);
    return card;
  }

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Selects the card's application and runs GET PROCESSING OPTIONS.
  void initiate(VirtualCard &card) {
    // Each reset starts a new numbered transaction in the record.
    card.reset();
    const auto &app = card.profile().applications[0];
    ASSERT_EQ(send(card, emv::select_by_name(app.aid)).sw, 0x9000);
    ASSERT_EQ(send(card, emv::get_processing_options(dol_data(app.pdol, terminal_data()))).sw, 0x9000);
  }

  std::string path_;
};

TEST_F(CardRecordTest, DecodesEachDolCommandByTheCardsOwnLists) {
  VirtualCard card = recording_card("default");
  initiate(card);
  const auto &app = card.profile().applications[0];
  auto values = terminal_data();
  // P1 80 with CDOL1 and then 40 with CDOL2 produce rounds 1 and 2 of the record; find()
  // dereferences, so the profile must hold 8C and 8D.
  ASSERT_EQ(send(card, emv::generate_ac(0x80, dol_data(*app.find(0x8C), values))).sw, 0x9000);
  ASSERT_EQ(send(card, emv::generate_ac(0x40, dol_data(*app.find(0x8D), values))).sw, 0x9000);
  ASSERT_EQ(send(card, emv::internal_authenticate(hex("A1B2C3D4"))).sw, 0x9000);

  const std::string record = text();
  // Each fragment is searched on its own, so presence is checked but order is not; round 2 belongs
  // to command 4, whose header line is not checked.
  for (const char *expected : {
           "transaction 1 3B680000454D562054455354\n",
           "command 1 SELECT\n capdu 00A4040007F000000001101000\n",
           " name F0000000011010\n occurrence first\n",
           "command 2 GET-PROCESSING-OPTIONS\n capdu 80A800000883060840A1B2C3D400\n",
           " dol PDOL\n value 9F1A 0840\n value 9F37 A1B2C3D4\n",
           "command 3 GENERATE-AC\n",
           " round 1\n requested ARQC\n cda no\n answered ARQC\n dol CDOL1\n value 9F02 000000001000\n",
           " value 95 0000000000\n",
           " round 2\n requested TC\n cda no\n answered TC\n dol CDOL2\n value 8A 3030\n",
           "command 5 INTERNAL-AUTHENTICATE\n",
           " dol DDOL\n value 9F37 A1B2C3D4\n",
       })
    EXPECT_NE(record.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << record;
}

TEST_F(CardRecordTest, KeepsWhatTheTerminalGotWrong) {
  VirtualCard card = recording_card("default");
  initiate(card);
  // Data shorter than CDOL1 asks: refused by the card, and said so in the record.
  EXPECT_EQ(send_hex(card, "80AE900003000000").sw, 0x6700);
  // Lc 0A: an 8-byte ARPC and then ARC 3030, which the record keeps split as arpc and arc.
  EXPECT_EQ(send_hex(card, "008200000A11223344556677883030").sw, 0x6985);
  // Two bytes cannot hold a command header, so this becomes command 5, MALFORMED, after SELECT,
  // GPO, GENERATE AC and EXTERNAL AUTHENTICATE.
  EXPECT_EQ(send_hex(card, "00A4").sw, 0x6700);

  const std::string record = text();
  for (const char *expected : {
           " sw 6700\n round 1\n requested ARQC\n cda yes\n answered none\n dol CDOL1 mismatch 3 29\n",
           "EXTERNAL-AUTHENTICATE\n capdu 008200000A11223344556677883030\n rapdu 6985\n sw 6985\n"
           " arpc 1122334455667788\n arc 3030\n",
           "command 5 MALFORMED\n capdu 00A4\n rapdu 6700\n",
       })
    EXPECT_NE(record.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << record;
}

TEST_F(CardRecordTest, CannedAnswersAreRecordedAsSentAndPowerOnsCount) {
  auto p = profile("default");
  // The prefix 80A8 with occurrence 0 replaces this card's GPO answer, and the record must show
  // the canned 6985 as the rapdu.
  p.answers.push_back({hex("80A8"), hex("6985"), 0});
  VirtualCard card(p);
  std::string error;
  card.record_to(CardRecord::open(path_, &error));
  // This reset opens transaction 1, and the reset after the GPO opens transaction 2, which the
  // record must show.
  card.reset();
  send(card, emv::select_by_name(p.applications[0].aid));
  EXPECT_EQ(send(card, emv::get_processing_options(dol_data(p.applications[0].pdol, terminal_data()))).sw, 0x6985);
  card.reset();

  const std::string record = text();
  EXPECT_NE(record.find("GET-PROCESSING-OPTIONS\n capdu 80A800000883060840A1B2C3D400\n rapdu 6985\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("transaction 2 "), std::string::npos) << record;
}

TEST(CardRecordOpen, FailsWithTheReasonForAFileItCannotWrite) {
  std::string error;
  // An unwritable path gives nullptr together with a non-empty reason.
  EXPECT_EQ(CardRecord::open("/nonexistent-folder/record", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
