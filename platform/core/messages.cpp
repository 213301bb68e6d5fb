/*
 * Message calls deliver no messages; on the UI thread, pumping runs posted work instead.
 */
#include "platform/ui_thread.h"
#include "platform/winapi.h"

BOOL PeekMessageA(MSG *, HWND, UINT, UINT, UINT) {
  if (platform::ui_is_thread()) platform::ui_run_pending();
  return FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds, DWORD) {
  if (count == 0) {
    // Sleep on the UI thread still runs posted work.
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  return WaitForMultipleObjects(count, handles, wait_all, milliseconds);
}
