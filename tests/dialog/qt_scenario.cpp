/*
 * Drives a dialog test from a QTimer that fires every 10 ms. Each tick runs the checks that are
 * ready, in order, and hands the next action to a queued call, so steps keep running inside
 * whichever modal loop is current. test_proc appends every message to the shared log and returns
 * the optional handler's answer, or 0. Once 800 ticks pass with a dialog or modal widget still
 * open, the watchdog closes a message box and ends the top dialog with kWatchdogResult.
 */
#include "qt_scenario.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/dialogs/dialog_model.h"
#include "platform/qt/qt_backend.h"

namespace dialog_test {

std::vector<Message> g_messages;
std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> g_on_message;

namespace {
constexpr int kTickMs = 10;
constexpr int kTimeLimitMs = 8000;
}  // namespace

INT_PTR test_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  g_messages.push_back(Message{dialog, message, wparam});
  return g_on_message ? g_on_message(dialog, message, wparam, lparam) : 0;
}

std::vector<int> commands_to(HWND dialog) {
  std::vector<int> ids;
  for (const Message &m : g_messages)
    if (m.dialog == dialog && m.message == WM_COMMAND)
      ids.push_back(LOWORD(m.wparam));
  return ids;
}

HWND top_handle() {
  platform::dialogs::Dialog *top = platform::dialogs::top_dialog();
  return top ? top->handle : nullptr;
}

QWidget *control(HWND dialog, int control_id) { return platform::qt::control_widget(dialog, control_id); }

Scenario::Scenario() : ticks_left_(kTimeLimitMs / kTickMs) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  timer_.start(kTickMs);
}

Scenario &Scenario::then(std::function<bool()> check) {
  steps_.push_back(Step{std::move(check), nullptr});
  return *this;
}

Scenario &Scenario::act(std::function<void()> action) {
  steps_.push_back(Step{nullptr, std::move(action)});
  return *this;
}

void Scenario::tick() {
  if (--ticks_left_ < 0) {
    if (top_handle() || QApplication::activeModalWidget()) {
      timed_out_ = true;
      end_everything();
    }
    return;
  }
  // action_queued_ keeps a second action from being posted before the first has run. next_ moves
  // past an action only when its queued call runs, so finished() stays false until then.
  while (!finished() && !action_queued_) {
    Step &step = steps_[next_];
    if (step.check) {
      if (!step.check())
        return;
      ++next_;
      continue;
    }
    // Actions run from a posted event, not from the timer: a timer does not
    // fire again while its own handler runs, so a dialog opened right here
    // would stall the steps that must run inside its loop.
    action_queued_ = true;
    QMetaObject::invokeMethod(&timer_, [this, action = step.action] {
      ++next_;
      action_queued_ = false;
      action();
    }, Qt::QueuedConnection);
  }
}

void Scenario::end_everything() {
  if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
    box->done(QMessageBox::Ok);
  if (HWND top = top_handle())
    EndDialog(top, kWatchdogResult);
}

}  // namespace dialog_test
