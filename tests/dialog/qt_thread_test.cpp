// Control-text calls and message boxes from worker threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/resource.h"
#include "app/templates.h"
#include "platform/ui_thread.h"
#include "qt_scenario.h"

namespace {

using namespace dialog_test;
using namespace std::chrono_literals;

// Blocks in the main dialog's modal loop and returns the value passed to EndDialog.
INT_PTR open_main_dialog() {
  return DialogBoxParamA(&g_app_instance, MAKEINTRESOURCEA(IDD_DIALOG_MAIN), nullptr, test_proc, 0);
}

// Waits on the calling thread without serving the UI thread's work.
bool spin_until(const std::atomic<bool> &flag, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return flag;
}

// Joins a worker that must have finished; a stuck one fails the test
// instead of hanging it.
void join_released(std::thread &worker, const std::atomic<bool> &done) {
  // A worker that was never started leaves nothing to join.
  if (!worker.joinable())
    return;
  // FAIL returns from this helper, so a detached worker is never joined.
  if (!spin_until(done, 5000ms)) {
    worker.detach();
    FAIL() << "worker left blocked";
  }
  worker.join();
}

// Clears the shared log and handler before each test, and drops the handler afterwards, because
// the handler captures the test body's locals.
class QtWorkers : public testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_on_message = nullptr;
  }
  void TearDown() override { g_on_message = nullptr; }
};

// On WM_SHOWWINDOW the handler hooks the pane and starts a worker that sets 1, 2, 3 and so on
// until SetDlgItemTextA refuses. After 300 sets are applied, the scenario ends the dialog with 9.
// The values shown must run 1, 2, 3 with no gap and end at the last accepted one, so no accepted
// set is lost or reordered while the dialog ends.
TEST_F(QtWorkers, FloodWhileTheDialogEndsKeepsOrderAndReleasesTheWorker) {
  std::atomic<int> applied{0};
  std::atomic<bool> done{false};
  std::atomic<bool> refused_after_end{false};
  int last_accepted = 0;
  std::vector<int> shown;
  std::thread worker;
  g_on_message = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message != WM_SHOWWINDOW)
      return 0;
    auto *pane = qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG));
    QObject::connect(pane, &QPlainTextEdit::textChanged, [pane, &shown] {
      int value = pane->toPlainText().toInt();
      // Zero, which toInt gives for empty or non-numeric text, is ignored, and so is a repeat of
      // the last value, so only changes of value are recorded.
      if (value != 0 && (shown.empty() || shown.back() != value))
        shown.push_back(value);
    });
    worker = std::thread([&, dialog] {
      for (int n = 1; SetDlgItemTextA(dialog, IDC_EDIT_LOG, std::to_string(n).c_str()); ++n) {
        last_accepted = n;
        applied = n;
      }
      // Once the dialog has ended, one more set must return FALSE rather than block.
      refused_after_end = SetDlgItemTextA(dialog, IDC_EDIT_LOG, "after") == FALSE;
      done = true;
    });
    return 0;
  };
  Scenario scenario;
  scenario.then([&] { return applied >= 300; }).act([] { EndDialog(top_handle(), 9); });
  EXPECT_EQ(open_main_dialog(), 9);
  join_released(worker, done);
  EXPECT_TRUE(refused_after_end);
  ASSERT_FALSE(shown.empty());
  for (size_t i = 0; i < shown.size(); ++i)
    ASSERT_EQ(shown[i], static_cast<int>(i) + 1) << "update out of order or lost";
  EXPECT_EQ(shown.back(), last_accepted);
}

// The UI thread ends the dialog while a worker's call is queued and not yet
// served: the worker must be let go at once, with FALSE, and the queued work
// must later do nothing.
TEST_F(QtWorkers, EndingReleasesAWorkerAlreadyWaiting) {
  struct Case {
    const char *name;
    std::function<BOOL(HWND)> call;
  };
  // The read case counts as FALSE only if nothing was copied and the buffer was emptied. A
  // released read must therefore return 0 and write an empty string.
  const Case cases[] = {
      {"SetDlgItemTextA", [](HWND d) { return SetDlgItemTextA(d, IDC_EDIT_LOG, "late"); }},
      {"GetDlgItemTextA",
       [](HWND d) {
         char buffer[16] = "untouched";
         UINT copied = GetDlgItemTextA(d, IDC_EDIT_LOG, buffer, sizeof buffer);
         return copied == 0 && buffer[0] == '\0' ? FALSE : TRUE;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> calling{false};
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{TRUE};
    std::thread worker;
    Scenario scenario;
    scenario.then([] { return top_handle() != nullptr; }).act([&] {
      HWND dialog = top_handle();
      SetDlgItemTextA(dialog, IDC_EDIT_LOG, "before");
      worker = std::thread([&, dialog] {
        calling = true;
        result = c.call(dialog);
        done = true;
      });
      // The action runs on the UI thread, so while it sleeps the worker's call stays queued.
      // EndDialog must then free the worker without the UI thread serving that queue.
      ASSERT_TRUE(spin_until(calling, 2000ms));
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(done) << "the call cannot finish while the UI thread is busy";
      EndDialog(dialog, 3);
      EXPECT_TRUE(spin_until(done, 2000ms)) << "ending did not wake the worker";
    });
    EXPECT_EQ(open_main_dialog(), 3);
    join_released(worker, done);
    EXPECT_EQ(result, FALSE);
    // Runs the queued call left over from the ended dialog, which must then find no dialog and
    // change nothing.
    platform::ui_run_pending();  // the stale call finds no dialog
  }
}

// A 4-byte buffer leaves 3 bytes of room, and the second two-byte character does not fit. The
// worker must therefore get only the first two bytes back, with a count of 2.
TEST_F(QtWorkers, WorkerReadsTheTextCutOnACharacter) {
  std::atomic<bool> done{false};
  std::string read;
  UINT copied = 0;
  std::thread worker;
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; })
      .act([&] {
        HWND dialog = top_handle();
        SetDlgItemTextA(dialog, IDC_EDIT_LOG, "\xD0\x9E\xD0\x9A");
        worker = std::thread([&, dialog] {
          char buffer[4];
          copied = GetDlgItemTextA(dialog, IDC_EDIT_LOG, buffer, sizeof buffer);
          read = buffer;
          done = true;
        });
      })
      .then([&] { return done.load(); })
      .act([] { EndDialog(top_handle(), 0); });
  open_main_dialog();
  join_released(worker, done);
  EXPECT_EQ(copied, 2u);
  EXPECT_EQ(read, "\xD0\x9E");
}

// The worker sets and reads the title from its own thread. The title the Qt window shows is read
// later on the UI thread, and both must hold the same UTF-8 text.
TEST_F(QtWorkers, WorkerSetsAndReadsTheTitle) {
  std::atomic<bool> done{false};
  BOOL set = FALSE;
  std::string read;
  QString shown;
  std::thread worker;
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; })
      .act([&] {
        HWND dialog = top_handle();
        worker = std::thread([&, dialog] {
          set = SetWindowTextA(dialog, "Dialog Main - \xD0\x9E");
          char buffer[32];
          GetWindowTextA(dialog, buffer, sizeof buffer);
          read = buffer;
          done = true;
        });
      })
      .then([&] { return done.load(); })
      .act([&] {
        shown = control(top_handle(), IDOK)->window()->windowTitle();
        EndDialog(top_handle(), 0);
      });
  open_main_dialog();
  join_released(worker, done);
  EXPECT_EQ(set, TRUE);
  EXPECT_EQ(read, "Dialog Main - \xD0\x9E");
  EXPECT_EQ(shown, QString::fromUtf8("Dialog Main - \xD0\x9E"));
}

// The box opened by the worker becomes the active modal widget. The worker stays blocked until OK
// is clicked on the UI thread, after which MessageBoxA returns IDOK.
TEST_F(QtWorkers, MessageBoxFromAWorkerWaitsForOk) {
  std::atomic<bool> done{false};
  std::atomic<int> answer{0};
  std::thread worker;
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; })
      .act([&] {
        worker = std::thread([&] {
          answer = MessageBoxA(nullptr, "refused", "Callback", MB_OK);
          done = true;
        });
      })
      .then([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; })
      .act([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        EXPECT_EQ(box->windowTitle(), "Callback");
        EXPECT_FALSE(done);
        box->button(QMessageBox::Ok)->click();
      })
      .then([&] { return done.load(); })
      .act([] { EndDialog(top_handle(), 0); });
  open_main_dialog();
  join_released(worker, done);
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(scenario.timed_out());
}

}  // namespace
