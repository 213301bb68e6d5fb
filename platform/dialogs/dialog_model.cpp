// The dialog API of winapi.h over the toolkit-neutral model. Handles are
// numbers that are never reused and are looked up in a registry before use,
// so a stale or made-up handle is refused instead of dereferenced.
#include "platform/dialogs/dialog_model.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dialogs/text_utils.h"
#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform::dialogs {

// One call handed from another thread to the UI thread.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
  BOOL result = FALSE;
};

namespace {

std::atomic<Backend *> current_backend{nullptr};

// Guards the registry, each dialog's pending list and its ending flag.
std::mutex registry_mutex;
std::map<uintptr_t, std::unique_ptr<Dialog>> live_dialogs;
std::vector<std::shared_ptr<PendingCall>> pending_unbound;  // calls tied to no dialog
uintptr_t next_handle = 0x10000;
// Guards the texts (see Control). Taken last: nothing is locked under it.
std::mutex text_mutex;

// A dialog's texts by one number: its controls' ids, and this for its title.
constexpr int kTitle = -1;

// UI thread only.
std::vector<Dialog *> dialog_stack;
std::string last_pane_text;
bool program_closing = false;  // a close command is with the first dialog

// The first dialog's pane, for a thread that must read it while the UI
// thread may be stuck (an end at once). Guarded by text_mutex.
std::string *pane_target = nullptr;

// IDOK or IDCANCEL to the first dialog ends the program.
bool is_program_close(Dialog &dialog, int control_id) {
  return &dialog == bottom_dialog() && (control_id == IDOK || control_id == IDCANCEL);
}

void finish(PendingCall &call, BOOL result) {
  std::lock_guard<std::mutex> lock(call.mutex);
  if (call.finished)
    return;
  call.finished = true;
  call.result = result;
  call.finished_changed.notify_all();
}

// Runs touch only while the call's caller still waits, and keeps the caller
// waiting until it is done: the one place where queued work may use the
// caller's memory. False when the caller has been let go.
template <class F>
bool while_caller_waits(PendingCall &call, F &&touch) {
  std::lock_guard<std::mutex> lock(call.mutex);
  if (call.finished)
    return false;
  touch();
  return true;
}

// Registry lock held.
void cancel_all(std::vector<std::shared_ptr<PendingCall>> &calls) {
  for (auto &call : calls)
    finish(*call, FALSE);
  calls.clear();
}

// Registry lock held.
Dialog *find_locked(HWND handle) {
  auto entry = live_dialogs.find(reinterpret_cast<uintptr_t>(handle));
  return entry == live_dialogs.end() ? nullptr : entry->second.get();
}

void forget_call(std::vector<std::shared_ptr<PendingCall>> &calls, const std::shared_ptr<PendingCall> &call) {
  std::erase(calls, call);
}

BOOL wait_for(PendingCall &call) {
  std::unique_lock<std::mutex> lock(call.mutex);
  call.finished_changed.wait(lock, [&] { return call.finished; });
  return call.result;
}

const DialogTemplate *find_template(HINSTANCE instance, LPCSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (!instance || id > 0xFFFF)  // only MAKEINTRESOURCEA ids are resources here
    return nullptr;
  for (size_t i = 0; i < instance->template_count; ++i)
    if (instance->templates[i] && instance->templates[i]->id == static_cast<int>(id))
      return instance->templates[i];
  return nullptr;
}

Dialog *open_dialog(const DialogTemplate *tpl, HWND owner, DLGPROC procedure) {
  auto dialog = std::make_unique<Dialog>();
  dialog->tpl = tpl;
  dialog->procedure = procedure;
  dialog->owner = owner;
  dialog->title = tpl->caption ? tpl->caption : "";
  for (size_t i = 0; i < tpl->control_count; ++i)
    dialog->controls.push_back(Control{&tpl->controls[i], tpl->controls[i].caption ? tpl->controls[i].caption : ""});
  Dialog *raw = dialog.get();
  std::lock_guard<std::mutex> lock(registry_mutex);
  raw->handle = reinterpret_cast<HWND>(next_handle);
  next_handle += 0x10;
  live_dialogs.emplace(reinterpret_cast<uintptr_t>(raw->handle), std::move(dialog));
  dialog_stack.push_back(raw);
  // A new first dialog is a new program: a fresh pane, not yet closing.
  if (dialog_stack.size() == 1) {
    program_closing = false;
    Control *pane = first_control_of_kind(*raw, ControlKind::MultiLineEdit);
    std::lock_guard<std::mutex> text_lock(text_mutex);
    pane_target = pane ? &pane->text : nullptr;
  }
  return raw;
}

void store(std::string &target, std::string_view text) {
  std::lock_guard<std::mutex> lock(text_mutex);
  target.assign(text.data(), text.size());  // keeps its capacity: no allocation once grown
}

void close_dialog(Dialog *dialog) {
  if (!dialog_stack.empty() && dialog_stack.front() == dialog)
    if (Control *pane = first_control_of_kind(*dialog, ControlKind::MultiLineEdit)) {
      std::lock_guard<std::mutex> lock(text_mutex);
      last_pane_text = pane->text;
      pane_target = nullptr;
    }
  std::erase(dialog_stack, dialog);
  std::unique_ptr<Dialog> owned;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    cancel_all(dialog->pending);
    auto entry = live_dialogs.find(reinterpret_cast<uintptr_t>(dialog->handle));
    owned = std::move(entry->second);
    live_dialogs.erase(entry);
  }
}

// Marks the dialog ending and releases the threads waiting on it.
bool request_end(HWND handle, INT_PTR result, bool keep_result) {
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Dialog *dialog = find_locked(handle);
    if (!dialog)
      return false;
    if (!dialog->ending || !keep_result)
      dialog->result = result;
    dialog->ending = true;
    cancel_all(dialog->pending);
  }
  if (Backend *b = backend())
    b->end_requested(handle);
  return true;
}

Dialog *find_usable_dialog(HWND handle) {
  Dialog *dialog = find_dialog(handle);
  return dialog && !dialog->destroyed ? dialog : nullptr;
}

std::string *find_text(Dialog &dialog, int slot) {
  if (slot == kTitle)
    return &dialog.title;
  Control *control = find_control(dialog, slot);
  return control ? &control->text : nullptr;
}

void notify_changed(Dialog &dialog, int slot) {
  Backend *b = backend();
  if (!b)
    return;
  if (slot == kTitle)
    b->title_changed(dialog);
  else
    b->text_changed(dialog, *find_control(dialog, slot));
}

// As much of text as fits in size-1 bytes, cut on a character, terminated.
// Text lock held.
UINT copy_out(const std::string &text, LPSTR buffer, int size) {
  size_t length = utf8_prefix_length(text, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<UINT>(length);
}

// Runs work on the UI thread for a thread that is not it, and waits. Gives
// FALSE without running it when there is no such live, non-ending dialog, or
// when the dialog ends before the work ran. The caller may have returned by
// the time the work runs: it touches the caller's memory only through
// while_caller_waits.
BOOL call_on_ui_thread(HWND handle, std::function<BOOL(Dialog &, PendingCall &)> work) {
  auto call = std::make_shared<PendingCall>();
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Dialog *dialog = find_locked(handle);
    if (!dialog || dialog->ending || !backend())
      return FALSE;
    dialog->pending.push_back(call);
  }
  platform::ui_post([call, handle, work = std::move(work)] {
    Dialog *dialog = find_usable_dialog(handle);
    if (!dialog || dialog->ending) {
      finish(*call, FALSE);
      return;
    }
    BOOL result = work(*dialog, *call);
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      forget_call(dialog->pending, call);
    }
    finish(*call, result);
  });
  return wait_for(*call);
}

bool has_widgets() {
  Backend *b = backend();
  return !b || b->has_widgets();
}

// What a program call does to a text: its control's (null for the title),
// setting changed when the text is no longer the same. Text lock held.
using TextChange = std::function<LRESULT(std::string &text, Control *control, bool &changed)>;

LRESULT apply(Dialog &dialog, int slot, std::string &text, const TextChange &change, bool &changed) {
  std::lock_guard<std::mutex> lock(text_mutex);
  return change(text, slot == kTitle ? nullptr : find_control(dialog, slot), changed);
}

// Runs a change of one text of a live, non-ending dialog, from any thread,
// and tells the backend when the text changed; false when there is no such
// text. From another thread the change runs on the UI thread while the
// caller waits (its memory travels without a copy), or right here when
// there are no widgets to draw: the registry lock then keeps the dialog
// from going meanwhile.
bool change_text(HWND handle, int slot, const TextChange &change, LRESULT &result) {
  bool changed = false;
  if (platform::ui_is_thread()) {
    Dialog *dialog = find_usable_dialog(handle);
    std::string *target = dialog ? find_text(*dialog, slot) : nullptr;
    if (!target)
      return false;
    result = apply(*dialog, slot, *target, change, changed);
    if (changed)
      notify_changed(*dialog, slot);
    return true;
  }
  if (!has_widgets()) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Dialog *dialog = find_locked(handle);
    std::string *target = dialog && !dialog->ending && backend() ? find_text(*dialog, slot) : nullptr;
    if (!target)
      return false;
    result = apply(*dialog, slot, *target, change, changed);
    return true;
  }
  LRESULT *out = &result;
  return call_on_ui_thread(handle, [slot, &change, out](Dialog &dialog, PendingCall &call) {
    std::string *target = find_text(dialog, slot);
    bool changed_here = false;
    if (!target ||
        !while_caller_waits(call, [&] { *out = apply(dialog, slot, *target, change, changed_here); }))
      return FALSE;
    if (changed_here)
      notify_changed(dialog, slot);
    return TRUE;
  }) == TRUE;
}

BOOL set_text(HWND handle, int slot, LPCSTR text) {
  std::string_view value = text ? text : "";
  LRESULT ignored = 0;
  return change_text(handle, slot, [value](std::string &target, Control *control, bool &changed) -> LRESULT {
    target.assign(value.data(), value.size());  // keeps its capacity: no allocation once grown
    // As a Windows edit control does, a new text puts the caret at its start.
    if (control)
      control->selection_start = control->selection_end = 0;
    changed = true;
    return TRUE;
  }, ignored) ? TRUE : FALSE;
}

LRESULT edit_message(std::string &text, Control &control, UINT message, WPARAM wparam, LPARAM lparam,
                     bool &changed) {
  size_t start = std::min(control.selection_start, text.size());
  size_t end = std::min(control.selection_end, text.size());
  switch (message) {
    case EM_SETSEL:
      control.selection_start = std::min(static_cast<size_t>(wparam), text.size());
      control.selection_end = std::min(static_cast<size_t>(lparam), text.size());
      if (control.selection_start > control.selection_end)
        std::swap(control.selection_start, control.selection_end);
      return 0;
    case EM_REPLACESEL: {
      std::string_view added = lparam ? reinterpret_cast<LPCSTR>(lparam) : "";
      text.replace(start, end - start, added);
      control.selection_start = control.selection_end = start + added.size();
      changed = true;
      return 0;
    }
    case EM_SCROLLCARET:
      return TRUE;
    default:
      return 0;
  }
}

UINT get_text(HWND handle, int slot, LPSTR buffer, int size) {
  if (!buffer || size <= 0)
    return 0;
  buffer[0] = '\0';
  if (platform::ui_is_thread()) {
    Dialog *dialog = find_usable_dialog(handle);
    std::string *source = dialog ? find_text(*dialog, slot) : nullptr;
    if (!source)
      return 0;
    std::lock_guard<std::mutex> lock(text_mutex);
    return copy_out(*source, buffer, size);
  }
  if (!has_widgets()) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Dialog *dialog = find_locked(handle);
    std::string *source = dialog && !dialog->ending && backend() ? find_text(*dialog, slot) : nullptr;
    if (!source)
      return 0;
    std::lock_guard<std::mutex> text_lock(text_mutex);
    return copy_out(*source, buffer, size);
  }
  UINT copied = 0;
  UINT *result = &copied;  // the caller's, like buffer: touched only while it waits
  call_on_ui_thread(handle, [slot, buffer, size, result](Dialog &dialog, PendingCall &call) {
    std::string *source = find_text(dialog, slot);
    if (!source)
      return FALSE;
    return while_caller_waits(call, [&] { *result = copy_out(*source, buffer, size); }) ? TRUE : FALSE;
  });
  return copied;
}

}  // namespace

void set_backend(Backend *b) {
  current_backend = b;
  if (b)
    return;
  std::lock_guard<std::mutex> lock(registry_mutex);
  cancel_all(pending_unbound);
}

Backend *backend() { return current_backend; }

Dialog *find_dialog(HWND handle) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return find_locked(handle);
}

Control *find_control(Dialog &dialog, int control_id) {
  for (Control &control : dialog.controls)
    if (control.tpl->id == control_id)
      return &control;
  return nullptr;
}

Control *first_control_of_kind(Dialog &dialog, ControlKind kind) {
  for (Control &control : dialog.controls)
    if (control.tpl->kind == kind)
      return &control;
  return nullptr;
}

Dialog *top_dialog() { return dialog_stack.empty() ? nullptr : dialog_stack.back(); }

Dialog *bottom_dialog() { return dialog_stack.empty() ? nullptr : dialog_stack.front(); }

INT_PTR send_message(Dialog &dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return dialog.procedure ? dialog.procedure(dialog.handle, message, wparam, lparam) : 0;
}

// Closing is bounded in time from the moment the close command is given, so
// a library call that never returns cannot keep the process alive. The
// deadline is dropped again when the program did not close after all.
void send_command(Dialog &dialog, int control_id) {
  if (!is_program_close(dialog, control_id)) {
    send_message(dialog, WM_COMMAND, MAKEWPARAM(control_id, 0), 0);
    return;
  }
  bool was_closing = std::exchange(program_closing, true);
  bool armed_here = platform::arm_close_watchdog();
  send_message(dialog, WM_COMMAND, MAKEWPARAM(control_id, 0), 0);
  if (!dialog.ending) {
    program_closing = was_closing;
    if (armed_here)
      platform::disarm_close_watchdog();
  }
}

void Backend::close_requested(const std::string &why) {
  std::fprintf(stderr, "%s: closing\n", why.c_str());
  std::fflush(stderr);
  cancel_all_dialogs();
}

void cancel_all_dialogs() {
  // Newest first; the list may change under the dialog procedures.
  std::vector<HWND> handles;
  for (Dialog *dialog : dialog_stack)
    handles.insert(handles.begin(), dialog->handle);
  for (HWND handle : handles) {
    Dialog *dialog = find_usable_dialog(handle);
    if (!dialog || dialog->ending)
      continue;
    send_command(*dialog, IDCANCEL);
    // A dialog above the first one that ignores it must not hold the end.
    if (!dialog->ending && dialog != bottom_dialog())
      EndDialog(handle, IDCANCEL);
  }
}

void request_close(const std::string &why) {
  Dialog *bottom = bottom_dialog();
  if (program_closing || !bottom || bottom->ending)
    return;
  if (Backend *b = backend())
    b->close_requested(why);
}

void set_control_text(Control &control, std::string_view text) { store(control.text, text); }

std::string pane_text() {
  Dialog *bottom = bottom_dialog();
  Control *pane = bottom ? first_control_of_kind(*bottom, ControlKind::MultiLineEdit) : nullptr;
  if (!pane)
    return last_pane_text;
  std::lock_guard<std::mutex> lock(text_mutex);
  return pane->text;
}

std::string pane_text_snapshot() {
  std::lock_guard<std::mutex> lock(text_mutex);
  return pane_target ? *pane_target : last_pane_text;
}

bool call_on_ui_thread(std::function<void()> work) {
  auto call = std::make_shared<PendingCall>();
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (!backend())
      return false;
    pending_unbound.push_back(call);
  }
  platform::ui_post([call, work = std::move(work)] {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      if (call->finished)
        return;
    }
    work();
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      forget_call(pending_unbound, call);
    }
    finish(*call, TRUE);
  });
  return wait_for(*call) == TRUE;
}

std::string message_box_line(const std::string &text, const std::string &caption) {
  return "[" + plain_newlines(caption) + "] " + plain_newlines(text) + "\n";
}

}  // namespace platform::dialogs

using namespace platform::dialogs;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM init_param) {
  Backend *b = backend();
  const DialogTemplate *tpl = find_template(instance, template_name);
  if (!b || !platform::ui_is_thread() || !tpl || (owner && !find_dialog(owner)))
    return -1;
  Dialog *dialog = open_dialog(tpl, owner, procedure);
  b->create_window(*dialog);
  send_message(*dialog, WM_INITDIALOG, 0, init_param);
  // A dialog ended while being set up is never shown and no loop is entered.
  if (!dialog->ending) {
    b->show_window(*dialog);
    send_message(*dialog, WM_SHOWWINDOW, TRUE, 0);
  }
  if (!dialog->ending)
    b->run_modal(*dialog);
  INT_PTR result = dialog->result;
  b->destroy_window(*dialog);
  close_dialog(dialog);
  return result;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM init_param) {
  return DialogBoxParamA(instance, reinterpret_cast<LPCSTR>(template_name), owner, procedure, init_param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) { return request_end(dialog, result, false) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND window) {
  if (!platform::ui_is_thread())
    return FALSE;
  Dialog *dialog = find_usable_dialog(window);
  if (!dialog)
    return FALSE;
  // After EndDialog this only keeps the dialog's result; otherwise the
  // dialog's loop ends with 0.
  request_end(window, 0, true);
  dialog->destroyed = true;
  return TRUE;
}

// A control id is never negative, so it cannot reach the title by mistake.
BOOL SetDlgItemTextA(HWND dialog, int control_id, LPCSTR text) {
  return control_id < 0 ? FALSE : set_text(dialog, control_id, text);
}

LRESULT SendDlgItemMessageA(HWND dialog, int control_id, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (control_id < 0)
    return 0;
  change_text(dialog, control_id, [=](std::string &text, Control *control, bool &changed) {
    return edit_message(text, *control, message, wparam, lparam, changed);
  }, result);
  return result;
}

UINT GetDlgItemTextA(HWND dialog, int control_id, LPSTR buffer, int size) {
  if (control_id < 0) {
    if (buffer && size > 0)
      buffer[0] = '\0';
    return 0;
  }
  return get_text(dialog, control_id, buffer, size);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) { return set_text(window, kTitle, text); }

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  return static_cast<int>(get_text(window, kTitle, buffer, size));
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT /*type: only MB_OK is used*/) {
  std::string body = text ? text : "";
  std::string title = caption ? caption : "";
  if (Backend *b = backend()) {
    b->message_box(owner, body, title);
  } else {
    std::fputs(message_box_line(body, title).c_str(), stderr);
    std::fflush(stderr);
  }
  return IDOK;
}
