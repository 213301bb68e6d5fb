// The dialog layer without a running backend, and its text rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform/dialogs/text_utils.h"
#include "platform/winapi.h"

namespace {

using platform::dialogs::mul_div;
using platform::dialogs::plain_newlines;
using platform::dialogs::utf8_prefix_length;

// Null, small, large and all-ones handles, none of them made by a running backend.
const HWND kMadeUpHandles[] = {nullptr, reinterpret_cast<HWND>(1), reinterpret_cast<HWND>(0x10000),
                               reinterpret_cast<HWND>(~uintptr_t{0})};

TEST(NoBackend, ControlTextCallsRefuseAnyHandle) {
  for (HWND handle : kMadeUpHandles) {
    EXPECT_EQ(SetDlgItemTextA(handle, 1005, "text"), FALSE);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetDlgItemTextA(handle, 1005, buffer, sizeof buffer), 0u);
    // Even when the call fails, the buffer is left holding an empty string, not its old bytes.
    EXPECT_STREQ(buffer, "");
  }
}

// A call from another thread must return rather than wait for a UI thread; two seconds bounds that
// wait.
TEST(NoBackend, WorkerCallsReturnAtOnce) {
  auto worker = std::async(std::launch::async, [] {
    return SetDlgItemTextA(reinterpret_cast<HWND>(1), 1005, "from a worker");
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(worker.get(), FALSE);
}

TEST(NoBackend, DialogCannotOpen) {
  static const DialogTemplate *const none[] = {nullptr};
  // A count of 0 gives no template to find, so opening returns -1.
  PlatformInstance instance{none, 0};
  EXPECT_EQ(DialogBoxParamA(&instance, MAKEINTRESOURCEA(9), nullptr, nullptr, 0), -1);
  EXPECT_EQ(EndDialog(reinterpret_cast<HWND>(1), 1), FALSE);
  EXPECT_EQ(DestroyWindow(reinterpret_cast<HWND>(1)), FALSE);
}

TEST(NoBackend, MessageBoxGoesToStandardErrorAndAnswersOk) {
  testing::internal::CaptureStderr();
  // With no backend the box goes to stderr as "[caption] text", its CRLF turned into LF, and
  // answers IDOK.
  int answer = MessageBoxA(nullptr, "Missing export\r\nemv_kernelInit", "Error", MB_OK);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(written, "[Error] Missing export\nemv_kernelInit\n");
}

TEST(NoBackend, GetDlgItemTextLeavesTooSmallBuffersAlone) {
  char canary = 'x';
  // A zero-size buffer is not touched, and a null buffer returns 0.
  EXPECT_EQ(GetDlgItemTextA(reinterpret_cast<HWND>(1), 1005, &canary, 0), 0u);
  EXPECT_EQ(canary, 'x');
  EXPECT_EQ(GetDlgItemTextA(reinterpret_cast<HWND>(1), 1005, nullptr, 16), 0u);
}

// The result is the longest prefix within room that does not end inside a multibyte character. For
// two 2-byte letters, room 3 gives 2 and room 1 gives 0. Stray continuation bytes and an invalid
// lead byte each count as one byte.
TEST(TextRules, Utf8PrefixNeverSplitsACharacter) {
  struct Case {
    const char *name;
    std::string text;
    size_t room;
    size_t expected;
  };
  const std::string ok = "\xD0\x9E\xD0\x9A";  // two 2-byte letters
  const Case cases[] = {
      {"fits whole", "abc", 3, 3},
      {"ascii cut", "abcdef", 4, 4},
      {"cut inside the second letter", ok, 3, 2},
      {"cut after the first letter", ok, 2, 2},
      {"cut inside the first letter", ok, 1, 0},
      {"cut inside a 4-byte character", "a\xF0\x9F\x98\x80", 4, 1},
      {"cut after a 4-byte character", "a\xF0\x9F\x98\x80z", 5, 5},
      {"stray continuation bytes are not a character", "\x80\x80\x80\x80\x80", 4, 4},
      {"invalid lead byte cut after", "a\xFF" "b", 2, 2},
      {"no room", "abc", 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8_prefix_length(c.text, c.room), c.expected) << c.name;
}

// CRLF, a lone CR and a lone LF each become one LF, so "\n\r" is two breaks.
TEST(TextRules, EveryLineBreakFormBecomesOneNewline) {
  EXPECT_EQ(plain_newlines("\r\nInit\r\nok"), "\nInit\nok");
  EXPECT_EQ(plain_newlines("a\rb\nc\r\n\r\nd"), "a\nb\nc\n\nd");
  EXPECT_EQ(plain_newlines("\n\r"), "\n\n");
  EXPECT_EQ(plain_newlines("tail\r"), "tail\n");
}

// The result is a*b/c rounded half away from zero. 205*6/4 is 307.5, giving 308, and -5/2 is -2.5,
// giving -3. A zero divisor gives -1.
TEST(TextRules, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {205, 6, 4, 308},   // 307.5
      {161, 13, 8, 262},  // 261.625
      {182, 13, 8, 296},  // 295.75
      {7, 13, 8, 11},     // 11.375
      {-5, 1, 2, -3},     // -2.5
      {5, 1, -2, -3},
      {-5, 1, -2, 3},
      {1, 1, 0, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
