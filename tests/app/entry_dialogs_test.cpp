// The Amount and Crypt PIN dialogs, opened from the main dialog with no
// kernel started and no transaction running.
#include <gtest/gtest.h>

#include <cstring>

#include "app/operator_input.h"
#include "tests/app/console_harness.h"

namespace {

// The same bytes are expected after "123", "1234500" and "abc", so what is stored does not depend
// on the text typed.
const uint8_t kStoredAmount[6] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
// Expected after "0000", "zz", the default text or an empty entry alike.
const uint8_t kStoredPin[8] = {0x5C, 0x0E, 0x9A, 0x7B, 0x3D, 0x1F, 0x24, 0x68};
// All zero, as Console_Prepare leaves OperatorInput; compared over 6 or 8 bytes.
const uint8_t kNothing[8] = {};

// The log must match exactly. The two flags choose between the fixed bytes and zeros as the
// expected amount and PIN.
struct EntryCase {
  const char *name;
  const char *script;
  const char *log;
  bool amount_stored;
  bool pin_stored;
};

void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

class EntryDialogTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryDialogTest, LogsTheTypedTextAndStoresFixedBytes) {
  const EntryCase &c = GetParam();
  Console_Prepare("full");
  ASSERT_EQ(Console_Run(c.script), 0);
  EXPECT_EQ(Console_Log(), c.log);
  // The lengths 6 and 8 are the sizes of the expected arrays.
  EXPECT_EQ(0, memcmp(OperatorInput.amount, c.amount_stored ? kStoredAmount : kNothing, 6));
  EXPECT_EQ(0, memcmp(OperatorInput.cryptPin, c.pin_stored ? kStoredPin : kNothing, 8));
}

// After a refusal the Amount dialog is still on top: the next text and OK
// reach it, not the main dialog (whose OK would close the program).
INSTANTIATE_TEST_SUITE_P(
    Entry, EntryDialogTest,
    ::testing::Values(
        EntryCase{"AmountDefaultText", "amount\n", "\r\nIDC_BUTTON_GET_AMOUNT\r\nAmount = 1234500",
                  true, false},
        EntryCase{"AmountOfTwoCharactersStaysOpen",
                  "press IDC_BUTTON_GET_AMOUNT\ntype 12\npress IDOK\ntype 123\npress IDOK\n",
                  "\r\nIDC_BUTTON_GET_AMOUNT"
                  "\r\nAmount should be more 99 (more 3 numbers)"
                  "\r\nAmount = 123",
                  true, false},
        EntryCase{"AmountEmptyRefused",
                  "press IDC_BUTTON_GET_AMOUNT\ntype\npress IDOK\npress IDCANCEL\n",
                  "\r\nIDC_BUTTON_GET_AMOUNT\r\nAmount should be more 99 (more 3 numbers)", false,
                  false},
        EntryCase{"AmountLettersAccepted", "amount abc\n", "\r\nIDC_BUTTON_GET_AMOUNT\r\nAmount = abc",
                  true, false},
        EntryCase{"AmountCancelChangesNothing", "press IDC_BUTTON_GET_AMOUNT\npress IDCANCEL\n",
                  "\r\nIDC_BUTTON_GET_AMOUNT", false, false},
        EntryCase{"PinDefaultText", "pin\n",
                  "\r\nIDC_BUTTON_GET_CRYPT_PIN\r\nCrypt Pin = 5C0E9A7B3D1F2468", false, true},
        EntryCase{"PinEmptyAccepted", "press IDC_BUTTON_GET_CRYPT_PIN\ntype\npress IDOK\n",
                  "\r\nIDC_BUTTON_GET_CRYPT_PIN\r\nCrypt Pin = ", false, true},
        EntryCase{"PinSameBytesWhateverTyped", "pin 0000\npin zz\n",
                  "\r\nIDC_BUTTON_GET_CRYPT_PIN\r\nCrypt Pin = 0000"
                  "\r\nIDC_BUTTON_GET_CRYPT_PIN\r\nCrypt Pin = zz",
                  false, true},
        EntryCase{"PinCancelChangesNothing", "press IDC_BUTTON_GET_CRYPT_PIN\npress IDCANCEL\n",
                  "\r\nIDC_BUTTON_GET_CRYPT_PIN", false, false}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return info.param.name; });

}  // namespace
