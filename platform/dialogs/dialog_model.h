// The dialog layer's toolkit-neutral core: live dialogs, their controls'
// text, the modal sequence and the hand-off of calls made off the UI thread.
// A backend (Qt windows or the headless script player) draws and drives it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winapi.h"

namespace platform::dialogs {

// Texts (a control's, a dialog's title) change under the model's text lock.
// With a backend that has widgets only the UI thread changes them, so it
// reads them freely; other readers take the lock.
struct Control {
  const ControlTemplate *tpl;
  std::string text;  // the control's 8-bit text, exactly as set or typed
  // The selection the program set (EM_SETSEL), in bytes; the caret is at its
  // end. The operator's own selection in a widget is not tracked.
  size_t selection_start = 0;
  size_t selection_end = 0;
};

struct PendingCall;

struct Dialog {
  HWND handle = nullptr;
  const DialogTemplate *tpl = nullptr;
  DLGPROC procedure = nullptr;
  HWND owner = nullptr;
  std::vector<Control> controls;
  std::string title;  // the template's caption until SetWindowTextA
  // Set once EndDialog or DestroyWindow was called; written under the
  // registry lock, read freely on the UI thread.
  std::atomic<bool> ending{false};
  bool destroyed = false;
  INT_PTR result = 0;
  // Calls from other threads waiting for this dialog (registry lock).
  std::vector<std::shared_ptr<PendingCall>> pending;
  void *window = nullptr;  // the backend's object for this dialog
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the dialog's window, hidden. UI thread.
  virtual void create_window(Dialog &dialog) = 0;
  virtual void show_window(Dialog &dialog) = 0;
  // Runs until dialog.ending is set; dialogs opened meanwhile nest inside.
  virtual void run_modal(Dialog &dialog) = 0;
  // EndDialog was called, possibly from another thread: wake the loop.
  virtual void end_requested(HWND dialog) = 0;
  virtual void destroy_window(Dialog &dialog) = 0;
  // False when the model is all there is to show (no widgets): then calls
  // from other threads change the model's texts themselves, under its lock,
  // instead of handing the change to the UI thread.
  virtual bool has_widgets() const = 0;
  // The model's text of a control changed by a program call. UI thread.
  virtual void text_changed(Dialog &dialog, Control &control) = 0;
  virtual void title_changed(Dialog &dialog) = 0;
  // Any thread; returns when the operator has answered.
  virtual void message_box(HWND owner, const std::string &text, const std::string &caption) = 0;
  // The program is asked to close (why: a signal's name): by default this
  // is said on standard error and every dialog is cancelled from the top
  // down, the first one last, as an operator would. UI thread.
  virtual void close_requested(const std::string &why);
};

// The backend in use, or null while none runs (then dialogs cannot open,
// control-text calls fail and message boxes go to standard error).
void set_backend(Backend *backend);
Backend *backend();

// UI-thread views of the open dialogs; the stack runs from the bottom
// (first opened) to the top (the one taking input).
Dialog *find_dialog(HWND handle);
Control *find_control(Dialog &dialog, int control_id);
Dialog *top_dialog();
Dialog *bottom_dialog();

// Delivers a message to the dialog procedure.
INT_PTR send_message(Dialog &dialog, UINT message, WPARAM wparam, LPARAM lparam);
// What a button press or a key sends: WM_COMMAND with the id, BN_CLICKED.
void send_command(Dialog &dialog, int control_id);

// The first control of a kind, or null.
Control *first_control_of_kind(Dialog &dialog, ControlKind kind);

// The operator's edit reaching the model. UI thread.
void set_control_text(Control &control, std::string_view text);

// The bottom dialog's multi-line edit, or its last text once it has gone.
std::string pane_text();
// The same as last set by the program, readable from any thread: what can
// still be saved when the UI thread is stuck.
std::string pane_text_snapshot();

// Closes the program as its window's close box would, unless it is closing
// already. UI thread.
void request_close(const std::string &why);
// Cancels every dialog from the top down, the first one last.
void cancel_all_dialogs();

// Runs work on the UI thread for a thread that is not it, and waits; gives
// false without running it when the backend has gone. The work must only
// touch what it owns: the caller may have returned by the time it runs.
bool call_on_ui_thread(std::function<void()> work);

// Writes "[CAPTION] TEXT" with line breaks made plain newlines.
std::string message_box_line(const std::string &text, const std::string &caption);

}  // namespace platform::dialogs
