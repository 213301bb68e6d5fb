// The log pane: its capacity rule, and appends from several threads at once
// into a real dialog of the headless backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/templates.h"
#include "common/journal.h"
#include "common/log.h"
#include "platform/dialogs/text_utils.h"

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

// A folder of the test's own, removed when the test program ends.
std::string Temp_Dir() {
  static std::vector<std::string> made;
  static bool registered = (atexit([] {
                              std::error_code ignored;
                              for (const std::string &dir : made) std::filesystem::remove_all(dir, ignored);
                            }),
                            true);
  (void)registered;
  char dir[] = "/tmp/emv_log_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  made.push_back(dir);
  return dir;
}

// Runs body on the UI thread inside a live main dialog; the script's lines
// after the press run once body has returned.
int Run_InDialog(std::function<void(HWND)> body, const std::string &more_script = "") {
  scenario = std::move(body);
  Fill_Log(0);
  hWnd_Main = nullptr;
  std::string script = Temp_Dir() + "/script.txt";
  std::ofstream(script) << "press IDC_BUTTON_EMVINIT\n" << more_script;
  char arg0[] = "log_test", arg1[] = "--headless", arg2[] = "--script";
  char *argv[] = {arg0, arg1, arg2, script.data(), nullptr};
  return PlatformMain(4, argv, &g_app_instance, Test_WinMain);
}

std::string Pane_Text(HWND window) {
  static char text[4 * LOG_BUFFER_SIZE];
  GetDlgItemTextA(window, IDC_EDIT_LOG, text, sizeof text);
  return text;
}

std::string Title(HWND window) {
  char title[512];
  GetWindowTextA(window, title, sizeof title);
  return title;
}

// The count of messages not shown that the title gives, or -1.
long Dropped_InTitle(HWND window) {
  std::string title = Title(window);
  size_t at = title.find("log pane full: ");
  return at == std::string::npos ? -1 : std::stol(title.substr(at + 15));
}

std::string Read_File(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the pane's capacity rule keeps of the messages, from an empty log.
std::string Pane_ByTheRule(const std::vector<std::string> &messages, long &dropped) {
  std::string pane;
  dropped = 0;
  for (const std::string &message : messages) {
    if (pane.size() + message.size() < LOG_BUFFER_SIZE)
      pane += message;
    else
      dropped++;
  }
  return pane;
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

// Lines of every length up to 99 bytes, a long one that cannot fit once the
// pane is nearly full, and shorter ones after it that still can.
std::vector<std::string> Overfilling_Messages() {
  std::vector<std::string> messages;
  for (int i = 0; i < 330; ++i) messages.push_back("\r\nline " + std::to_string(i) + std::string(i % 90, '.'));
  messages.insert(messages.begin() + 200, std::string(3000, 'L'));
  messages.push_back("");
  messages.push_back("\r\nlast");
  return messages;
}

TEST(LogJournal, HoldsEveryMessageWhileThePaneKeepsItsRule) {
  std::string journal = Temp_Dir() + "/journal.log";
  ASSERT_TRUE(Journal_Open(journal.c_str()));
  hWnd_Main = nullptr;
  Print_Log("\r\nbefore the main dialog");
  const std::vector<std::string> messages = Overfilling_Messages();
  std::string pane, title;
  long baseline = -1, shown_dropped = -1;
  testing::internal::CaptureStderr();
  int code = Run_InDialog([&](HWND window) {
    // The count is the process's: learn where it stands first.
    Fill_Log(LOG_BUFFER_SIZE - 1);
    Print_Log("\r\nnot shown");
    baseline = Dropped_InTitle(window);
    Fill_Log(0);
    for (const std::string &message : messages) Print_Log(message.c_str());
    pane = Pane_Text(window);
    title = Title(window);
    shown_dropped = Dropped_InTitle(window);
  });
  std::string mirror = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(Journal_Close());

  std::string logged;
  for (const std::string &message : messages) logged += message;
  EXPECT_EQ(Read_File(journal), "\r\nbefore the main dialog\r\nnot shown" + logged);
  long dropped = 0;
  EXPECT_EQ(pane, Pane_ByTheRule(messages, dropped));
  EXPECT_EQ(std::string(log_buffer), pane);
  ASSERT_GT(dropped, 1);
  ASSERT_GE(baseline, 1);
  EXPECT_EQ(shown_dropped, baseline + dropped);
  EXPECT_EQ(title, "Dialog Main - log pane full: " + std::to_string(shown_dropped) +
                       " messages not shown (all messages are in " + journal + ")");
  // The headless mirror carries the dropped messages too.
  EXPECT_NE(mirror.find(platform::dialogs::plain_newlines(logged)), std::string::npos);
}

TEST(LogJournal, FileThatCannotBeOpenedOrWritten) {
  struct Case {
    const char *path;
    const char *reason;
  };
  // A FIFO nobody reads is refused at once, rather than holding the start.
  std::string fifo = Temp_Dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cannot_open[] = {{"/nonexistent-dir/journal.log", "No such file or directory"},
                              {"/tmp", "Is a directory"},
                              {fifo.c_str(), "No such device or address"}};
  for (const Case &c : cannot_open) {
    EXPECT_FALSE(Journal_Open(c.path)) << c.path;
    EXPECT_EQ(Journal_State().error, c.reason) << c.path;
    EXPECT_FALSE(Journal_Close()) << c.path;
  }

  // /dev/full takes the open and fails the first flush.
  ASSERT_TRUE(Journal_Open("/dev/full"));
  std::string pane, title;
  testing::internal::CaptureStderr();
  int code = Run_InDialog([&](HWND window) {
    Print_Log("\r\nfirst");
    Print_Log("\r\nsecond");
    pane = log_buffer;
    Fill_Log(LOG_BUFFER_SIZE - 1);
    Print_Log("\r\nnot shown");
    title = Title(window);
  });
  std::string mirror = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0);
  const std::string report =
      "\r\nJournal: cannot write /dev/full: No space left on device. It ends here, maybe inside the last message.";
  EXPECT_EQ(pane, "\r\nfirst" + report + "\r\nsecond");
  EXPECT_NE(title.find("(journal /dev/full failed: No space left on device)"), std::string::npos) << title;
  EXPECT_NE(mirror.find("first\nJournal: cannot write /dev/full"), std::string::npos) << mirror;
  EXPECT_FALSE(Journal_Close());
  EXPECT_TRUE(Journal_Close()) << "a new session starts clean";
}

TEST(LogJournal, WaitsSeeWhatThePaneDropped) {
  struct Case {
    const char *name;
    size_t filler_lines;
    const char *wait;
    int exit_code;
    const char *said;
  };
  const Case cases[] = {
      {"after the pane filled", 400, "wait \"after the fill\" 5\n", 0, "after the fill"},
      // A session that never waits keeps only so much for a later wait.
      {"long before", 6000, "wait \"line 00000.\" 0.2\n", 3, "let go unsearched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    int code = Run_InDialog(
        [&](HWND) {
          char line[64];
          for (size_t i = 0; i < c.filler_lines; ++i) {
            snprintf(line, sizeof line, "\r\nline %05zu.%s", i, std::string(40, '-').c_str());
            Print_Log(line);
          }
          Print_Log("\r\nafter the fill");
        },
        c.wait);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.exit_code);
    EXPECT_NE(err.find(c.said), std::string::npos);
  }
}

TEST(LogPane, ConcurrentAppendsKeepEveryLineWhole) {
  // 7 bytes a line: the buffer is full after 1428 of the 3300 lines.
  const std::vector<Writer> writers = {{'A', 1500}, {'B', 1500}, {'U', 300}};
  std::string journal = Temp_Dir() + "/journal.log";
  ASSERT_TRUE(Journal_Open(journal.c_str()));
  std::string pane;
  testing::internal::CaptureStderr();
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
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(Journal_Close());
  std::string text = log_buffer;
  EXPECT_EQ(text.size(), 1428u * 7) << "a line was dropped before the buffer was full";
  Expect_LinesWholeOnceInOrder(text, writers);
  EXPECT_EQ(pane, text) << "the pane does not show the last text";
  // The journal has every line, in the order the pane took them.
  std::string journaled = Read_File(journal);
  EXPECT_EQ(journaled.size(), 3300u * 7);
  Expect_LinesWholeOnceInOrder(journaled, writers);
  EXPECT_EQ(journaled.substr(0, text.size()), text);
}

}  // namespace
