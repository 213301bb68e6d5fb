// A small dialog program run through PlatformMain, for the headless tests:
// a main dialog with a log pane, a modal child with an entry field, a
// message box and a worker thread that logs.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dialogs/control_names.h"
#include "platform/winapi.h"

namespace {

// IDOK and IDCANCEL come from the platform header; these ids are the driver's own.
enum {
  IDD_TEST_MAIN = 1,
  IDD_TEST_CHILD = 2,
  IDC_T_LOG_BUTTON = 2001,
  IDC_T_CHILD = 2002,
  IDC_T_MESSAGE = 2003,
  IDC_T_WORKER = 2004,
  IDC_T_PANE = 2005,
  IDC_T_FIELD = 2010,
};

const ControlTemplate main_controls[] = {
    {IDOK, ControlKind::DefPushButton, "OK", 200, 160, 50, 14, 0},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 255, 160, 50, 14, 0},
    {IDC_T_LOG_BUTTON, ControlKind::PushButton, "Log", 7, 7, 50, 14, 0},
    {IDC_T_CHILD, ControlKind::PushButton, "Child", 7, 24, 50, 14, 0},
    {IDC_T_MESSAGE, ControlKind::PushButton, "Message", 7, 41, 50, 14, 0},
    {IDC_T_WORKER, ControlKind::PushButton, "Worker", 7, 58, 50, 14, 0},
    {IDC_T_PANE, ControlKind::MultiLineEdit, "", 67, 7, 240, 150, 0},
};
const ControlTemplate child_controls[] = {
    {IDOK, ControlKind::DefPushButton, "OK", 200, 160, 50, 14, 0},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 255, 160, 50, 14, 0},
    {IDC_T_FIELD, ControlKind::Edit, "", 7, 7, 300, 14, 0},
};
const DialogTemplate main_dialog = {IDD_TEST_MAIN, "Test Main", 316, 182, "MS Shell Dlg", 8, 400, 0,
                                    main_controls, std::size(main_controls)};
const DialogTemplate child_dialog = {IDD_TEST_CHILD, "Test Child", 316, 182, "MS Shell Dlg", 8, 400, 0,
                                     child_controls, std::size(child_controls)};
// DialogBoxParamA finds a dialog by its id among these templates.
const DialogTemplate *const templates[] = {&main_dialog, &child_dialog};
PlatformInstance instance = {templates, std::size(templates)};

// Only these ids are registered by name, so scripts can press IDC_T_LOG_BUTTON and the like.
const platform::ControlName names[] = {
    {"IDC_T_LOG_BUTTON", IDC_T_LOG_BUTTON}, {"IDC_T_CHILD", IDC_T_CHILD}, {"IDC_T_MESSAGE", IDC_T_MESSAGE},
    {"IDC_T_WORKER", IDC_T_WORKER},         {"IDC_T_FIELD", IDC_T_FIELD},
};

// The worker thread logs too, so the handle it writes to must be read atomically.
std::atomic<HWND> main_window{nullptr};  // written by the UI thread, read by the worker
std::mutex log_mutex;
std::string log_text;
std::thread worker;

// As the console logs: every line to the debug channel in order, the whole
// text to the pane. The lock is not held across SetDlgItemTextA: the UI
// thread logs too.
void log_line(const std::string &line) {
  // A snapshot is taken under the lock so that the pane update outside it still sees whole lines.
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    OutputDebugStringA(line.c_str());
    log_text += line;
    copy = log_text;
  }
  SetDlgItemTextA(main_window, IDC_T_PANE, copy.c_str());
}

INT_PTR child_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  // The field starts as "default", so a script's type command must replace that text, as in "hello
  // world".
  if (message == WM_SHOWWINDOW)
    SetDlgItemTextA(dialog, IDC_T_FIELD, "default");
  if (message != WM_COMMAND)
    return 0;
  if (LOWORD(wparam) == IDOK) {
    char field[64];
    // GetDlgItemTextA fills at most 64 bytes, so longer text in the field is cut.
    GetDlgItemTextA(dialog, IDC_T_FIELD, field, sizeof field);
    log_line("\r\nchild got [" + std::string(field) + "]");
    EndDialog(dialog, IDOK);
    return 1;
  }
  if (LOWORD(wparam) == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return 1;
  }
  return 0;
}

void start_worker() {
  // Assigning to a std::thread that is still joinable would terminate the program, so any earlier
  // worker is joined first.
  if (worker.joinable())
    worker.join();
  worker = std::thread([] {
    for (int i = 1; i <= 5; ++i)
      log_line("\r\nworker " + std::to_string(i));
  });
}

void on_command(HWND dialog, int id) {
  switch (id) {
    case IDC_T_LOG_BUTTON:
      log_line("\r\nlog pressed");
      break;
    case IDC_T_CHILD: {
      // This blocks until the child ends, then logs its result: 1 for OK, 2 for Cancel.
      INT_PTR result = DialogBoxParamA(&instance, MAKEINTRESOURCEA(IDD_TEST_CHILD), dialog, child_proc, 0);
      log_line("\r\nchild returned " + std::to_string(result));
      break;
    }
    case IDC_T_MESSAGE:
      MessageBoxA(dialog, "body text", "Caption", MB_OK);
      log_line("\r\nmessage answered");
      break;
    case IDC_T_WORKER:
      start_worker();
      break;
    // "closing" is logged before the dialog ends, so it is always the pane's last line, and the
    // main result becomes 2.
    case IDCANCEL:
      log_line("\r\nclosing");
      EndDialog(dialog, IDCANCEL);
      DestroyWindow(dialog);
      break;
  }
}

INT_PTR main_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  // The handle is stored on every message, so it is set before the first log_line in
  // WM_INITDIALOG.
  main_window = dialog;
  if (message == WM_INITDIALOG)
    log_line("init");
  else if (message == WM_SHOWWINDOW)
    log_line("\r\nshown");
  else if (message == WM_COMMAND)
    on_command(dialog, LOWORD(wparam));
  return 0;
}

int test_win_main(HINSTANCE hinstance, HINSTANCE, LPSTR command_line, int) {
  INT_PTR result = DialogBoxParamA(hinstance, MAKEINTRESOURCEA(IDD_TEST_MAIN), nullptr, main_proc, 0);
  // The worker is joined before the result is printed, so none of its lines come after exit.
  if (worker.joinable())
    worker.join();
  std::printf("main result %ld, command line [%s]\n", static_cast<long>(result), command_line);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The names are registered before PlatformMain, so a script can resolve them when it is read.
  platform::register_control_names(names, std::size(names));
  return PlatformMain(argc, argv, &instance, test_win_main);
}
