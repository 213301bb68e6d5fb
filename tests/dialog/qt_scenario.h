// Helpers for driving real Qt dialogs from inside their modal loops.
#pragma once

#include <QTimer>

#include <functional>
#include <vector>

#include "platform/winapi.h"

class QWidget;

namespace dialog_test {

struct Message {
  HWND dialog;
  UINT message;
  WPARAM wparam;
};

// Every message the test procedure received, in order.
extern std::vector<Message> g_messages;
// What the test procedure does with a message; its result is returned.
extern std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> g_on_message;

INT_PTR test_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
std::vector<int> commands_to(HWND dialog);
// The dialog taking input, or null.
HWND top_handle();
QWidget *control(HWND dialog, int control_id);

// Steps run one after the other from a repeating timer, so they also run
// inside nested modal loops. After the time limit every open dialog is ended, so a broken
// layer fails the test instead of hanging it.
class Scenario {
 public:
  Scenario();
  // Waits until check returns true (tried on each tick).
  Scenario &then(std::function<bool()> check);
  // Runs once; steps after it may run inside a dialog it opens.
  Scenario &act(std::function<void()> action);
  bool finished() const { return next_ == steps_.size(); }
  bool timed_out() const { return timed_out_; }

 private:
  void tick();
  void end_everything();

  struct Step {
    std::function<bool()> check;
    std::function<void()> action;
  };

  QTimer timer_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool action_queued_ = false;
  int ticks_left_;
  bool timed_out_ = false;
};

constexpr INT_PTR kWatchdogResult = -999;

}  // namespace dialog_test
