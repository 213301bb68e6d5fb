#include "common/run_control.h"

HANDLE hEvent_StopRun;

// Unnamed: a named event is one per session, so every console on the
// machine would stop when any one of them closes.
void RunControl_Init() {
  if (hEvent_StopRun == nullptr) hEvent_StopRun = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void RunControl_RequestStop() {
  SetEvent(hEvent_StopRun);
}

void RunControl_Reset() {
  ResetEvent(hEvent_StopRun);
}

BOOL RunControl_StopRequested() {
  return WaitForSingleObject(hEvent_StopRun, 0) == WAIT_OBJECT_0;
}

BOOL RunControl_Sleep(DWORD milliseconds) {
  // Without the event (never initialised) nothing can ask for a stop.
  if (hEvent_StopRun == nullptr) {
    Sleep(milliseconds);
    return TRUE;
  }
  return WaitForSingleObject(hEvent_StopRun, milliseconds) != WAIT_OBJECT_0;
}
