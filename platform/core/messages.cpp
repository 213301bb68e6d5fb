#include "platform/ui_thread.h"
#include "platform/winapi.h"

BOOL PeekMessageA(MSG *, HWND, UINT, UINT, UINT) {
  if (platform::ui_is_thread()) platform::ui_run_pending();
  return FALSE;
}
