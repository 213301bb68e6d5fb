// The log pane: its capacity rule, and appends from several threads at once
// into a real dialog of the headless backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/templates.h"
#include "common/log.h"

namespace {

char not_a_dialog;

void Fill_Log(size_t length) {
  memset(log_buffer, 0, sizeof log_buffer);
  memset(log_buffer, 'x', length);
}

TEST(LogCapacity, MessageIsTakenOnlyWithRoomForItsTerminator) {
  struct Case {
    const char *name;
    size_t filled;
    size_t message;
    bool taken;
  };
  const Case cases[] = {
      {"9990 + 9 fills the buffer", 9990, 9, true},
      {"9990 + 10 is dropped", 9990, 10, false},
      {"full buffer drops one character", 9999, 1, false},
      {"full buffer takes the empty message", 9999, 0, true},
      {"long message on an empty buffer", 0, 9999, true},
      {"longer than the buffer", 0, 10000, false},
  };
  hWnd_Main = reinterpret_cast<HWND>(&not_a_dialog);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fill_Log(c.filled);
    std::vector<char> before(log_buffer, log_buffer + LOG_BUFFER_SIZE);
    std::string message(c.message, 'm');
    Print_Log(message.c_str());
    if (c.taken) {
      EXPECT_EQ(std::string(log_buffer), std::string(c.filled, 'x') + message);
    } else {
      EXPECT_EQ(0, memcmp(before.data(), log_buffer, LOG_BUFFER_SIZE)) << "buffer changed";
    }
  }
}

TEST(LogCapacity, ShortMessageFollowsADroppedLongOne) {
  hWnd_Main = reinterpret_cast<HWND>(&not_a_dialog);
  Fill_Log(9000);
  Print_Log(std::string(1000, 'L').c_str());
  Print_Log(std::string(999, 's').c_str());
  EXPECT_EQ(std::string(log_buffer), std::string(9000, 'x') + std::string(999, 's'));
}

TEST(LogCapacity, NothingIsKeptBeforeTheMainDialogExists) {
  hWnd_Main = nullptr;
  Fill_Log(0);
  Print_Log("\r\nearly");
  hWnd_Main = reinterpret_cast<HWND>(&not_a_dialog);
  Print_Log("\r\nlate");
  EXPECT_STREQ(log_buffer, "\r\nlate");
}

// ---- With a real dialog --------------------------------------------------

std::function<void(HWND)> scenario;

INT_PTR Test_DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) hWnd_Main = window;
  if (message != WM_COMMAND) return 0;
  if (LOWORD(wParam) == IDC_BUTTON_EMVINIT) scenario(window);
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(window, IDCANCEL);
    return 1;
  }
  return 0;
}

int Test_WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DIALOG_MAIN), nullptr, Test_DialogProc, 0);
  return 0;
}

// Runs body on the UI thread inside a live main dialog.
int Run_InDialog(std::function<void(HWND)> body) {
  scenario = std::move(body);
  Fill_Log(0);
  hWnd_Main = nullptr;
  char dir[] = "/tmp/emv_log_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) return -1;
  std::string script = std::string(dir) + "/script.txt";
  std::ofstream(script) << "press IDC_BUTTON_EMVINIT\n";
  char arg0[] = "log_test", arg1[] = "--headless", arg2[] = "--script";
  char *argv[] = {arg0, arg1, arg2, script.data(), nullptr};
  return PlatformMain(4, argv, &g_app_instance, Test_WinMain);
}

std::string Pane_Text(HWND window) {
  static char text[4 * LOG_BUFFER_SIZE];
  GetDlgItemTextA(window, IDC_EDIT_LOG, text, sizeof text);
  return text;
}

TEST(LogPane, ShowsTheBufferAndDropsOperatorEditsOnlyWhenRefreshed) {
  std::vector<std::string> panes;
  int code = Run_InDialog([&](HWND window) {
    Print_Log("\r\nfirst");
    panes.push_back(Pane_Text(window));
    SetDlgItemTextA(window, IDC_EDIT_LOG, "operator typed");
    Print_Log("\r\nsecond");
    panes.push_back(Pane_Text(window));  // the edit is gone

    Fill_Log(9999);
    SetDlgItemTextA(window, IDC_EDIT_LOG, "operator typed");
    Print_Log("x");
    panes.push_back(Pane_Text(window));  // dropped: no refresh
    Print_Log("");
    panes.push_back(Pane_Text(window));  // empty: refreshed
  });
  ASSERT_EQ(code, 0);
  ASSERT_EQ(panes.size(), 4u);
  EXPECT_EQ(panes[0], "\r\nfirst");
  EXPECT_EQ(panes[1], "\r\nfirst\r\nsecond");
  EXPECT_EQ(panes[2], "operator typed");
  EXPECT_EQ(panes[3], std::string(9999, 'x'));
}

// Lines "\r\n<tag><index>" from two workers and the UI thread at once.
struct Writer {
  char tag;
  int lines;
};

DWORD Append_Lines(LPVOID parameter) {
  const Writer *writer = static_cast<const Writer *>(parameter);
  char line[16];
  for (int i = 0; i < writer->lines; ++i) {
    snprintf(line, sizeof line, "\r\n%c%04d", writer->tag, i);
    Print_Log(line);
  }
  return 0;
}

// Every line of the text is whole, and each writer's lines are there once,
// in order, without a gap: its first ones, up to where the buffer filled.
void Expect_LinesWholeOnceInOrder(const std::string &text, const std::vector<Writer> &writers) {
  std::vector<int> next(writers.size(), 0);
  size_t at = 0;
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, 2, "\r\n"), 0) << "broken line at " << at;
    size_t end = text.find("\r\n", at + 2);
    std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end == std::string::npos ? text.size() : end;
    ASSERT_EQ(line.size(), 5u) << "mixed or cut line: " << line;
    size_t w = 0;
    while (w < writers.size() && writers[w].tag != line[0]) ++w;
    ASSERT_LT(w, writers.size()) << "unknown line " << line;
    ASSERT_EQ(std::stoi(line.substr(1)), next[w]) << "lost, repeated or reordered: " << line;
    next[w]++;
  }
}

TEST(LogPane, ConcurrentAppendsKeepEveryLineWhole) {
  // 7 bytes a line: the buffer is full after 1428 of the 3300 lines.
  const std::vector<Writer> writers = {{'A', 1500}, {'B', 1500}, {'U', 300}};
  std::string pane;
  int code = Run_InDialog([&](HWND window) {
    HANDLE a = CreateThread(nullptr, 0, Append_Lines, const_cast<Writer *>(&writers[0]), 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, Append_Lines, const_cast<Writer *>(&writers[1]), 0, nullptr);
    Append_Lines(const_cast<Writer *>(&writers[2]));
    // Waiting on the UI thread keeps serving the workers' pane updates.
    WaitForSingleObject(a, INFINITE);
    WaitForSingleObject(b, INFINITE);
    CloseHandle(a);
    CloseHandle(b);
    pane = Pane_Text(window);
  });
  ASSERT_EQ(code, 0);
  std::string text = log_buffer;
  EXPECT_EQ(text.size(), 1428u * 7) << "a line was dropped before the buffer was full";
  Expect_LinesWholeOnceInOrder(text, writers);
  EXPECT_EQ(pane, text) << "the pane does not show the last text";
}

}  // namespace
