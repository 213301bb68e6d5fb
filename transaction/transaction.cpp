#include "transaction/transaction.h"

#include <chrono>
#include <cstdio>

#include "common/log.h"
#include "common/run_control.h"

HANDLE hEvent_GetAmount;
HANDLE hEvent_GetCryptPin;

// Makes the test of the event handles and their creation one step, and their
// closing and clearing another, so two workers never both start a run and a
// dialog never signals an event that has just been closed.
static CRITICAL_SECTION *Run_Guard() {
  static CRITICAL_SECTION section;
  static bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return &section;
}

// Workers started by Transaction_StartWorker: those that have not yet taken
// or refused the run, and those that have not ended yet.
static int starting_workers;
static int live_workers;
// Set on a thread Transaction_StartWorker started until it has decided.
static thread_local bool counted_as_starting;

HANDLE Create_UniqueEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                          BOOL initial_state, const char *prefix) {
  SYSTEMTIME d;
  GetLocalTime(&d);
  char str_date[100];
  snprintf(str_date, sizeof str_date, "%d%d%d%d%d%d%d", d.wYear, d.wMonth, d.wDay, d.wHour,
           d.wMinute, d.wSecond, d.wMilliseconds);
  char win_name[256];
  snprintf(win_name, sizeof win_name, "%s%s", prefix, str_date);
  return CreateEventA(attributes, manual_reset, initial_state, win_name);
}

// Created signalled and reset at once, before the kernel can ask for input.
// A name already taken (another console's run started at a time that reads
// the same) would share that run's event: its operator's entries would
// release this run's waits, and the reset here would swallow them. Nothing
// opens these events by name, so such a run makes its own, unnamed.
HANDLE Create_RunEvent(const char *prefix) {
  HANDLE event = Create_UniqueEvent(nullptr, TRUE, TRUE, prefix);
  if (event != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  }
  if (event != nullptr) ResetEvent(event);
  return event;
}

static void Close_RunEvents() {
  CloseHandle(hEvent_GetCryptPin);
  CloseHandle(hEvent_GetAmount);
  hEvent_GetAmount = nullptr;
  hEvent_GetCryptPin = nullptr;
}

// Both events of a new run, or neither.
static BOOL Create_RunEvents() {
  hEvent_GetCryptPin = Create_RunEvent("hEvent_GetCryptPin");
  hEvent_GetAmount = Create_RunEvent("hEvent_GetAmount");
  if (hEvent_GetAmount != nullptr && hEvent_GetCryptPin != nullptr) return TRUE;
  Close_RunEvents();
  return FALSE;
}

static void Note_StartDecided() {
  if (!counted_as_starting) return;
  starting_workers--;
  counted_as_starting = false;
}

enum RunStart { RUN_STARTED, RUN_ALREADY_GOING, RUN_NO_EVENTS };

static RunStart Begin_Run() {
  EnterCriticalSection(Run_Guard());
  Note_StartDecided();
  RunStart start = RUN_STARTED;
  if (hEvent_GetAmount != nullptr || hEvent_GetCryptPin != nullptr) {
    start = RUN_ALREADY_GOING;
  } else if (!Create_RunEvents()) {
    start = RUN_NO_EVENTS;
  } else {
    // A stop asked of an earlier run must not end this one.
    RunControl_Reset();
  }
  LeaveCriticalSection(Run_Guard());
  return start;
}

static void End_Run() {
  EnterCriticalSection(Run_Guard());
  Close_RunEvents();
  LeaveCriticalSection(Run_Guard());
}

DWORD WINAPI EmvStart_Thread(LPVOID) {
  switch (Begin_Run()) {
    case RUN_ALREADY_GOING:
      Print_Log("\r\n!(hEvent_GetAmount == NULL && hEvent_GetCryptPin == NULL)");
      return 2;
    case RUN_NO_EVENTS:
      Print_Log("\r\nERROR! CreateEvent: the transaction is not started.");
      return 1;
    case RUN_STARTED:
      break;
  }
  // Start_EmvExamle reports its failures in the log itself and returns 1.
  Start_EmvExamle();
  End_Run();
  Print_Log("\r\nStart_EmvExamle() result is ok.");
  return 0;
}

static void Set_RunEvent(HANDLE *event) {
  EnterCriticalSection(Run_Guard());
  if (*event != nullptr) SetEvent(*event);
  LeaveCriticalSection(Run_Guard());
}

void Transaction_SetAmountEvent() {
  Set_RunEvent(&hEvent_GetAmount);
}

void Transaction_SetCryptPinEvent() {
  Set_RunEvent(&hEvent_GetCryptPin);
}

static BOOL Run_Going() {
  return starting_workers > 0 || hEvent_GetAmount != nullptr || hEvent_GetCryptPin != nullptr;
}

BOOL Transaction_IsRunning() {
  EnterCriticalSection(Run_Guard());
  BOOL running = Run_Going();
  LeaveCriticalSection(Run_Guard());
  return running;
}

// Also waits for workers that are past their run but still logging its end.
static BOOL Worker_Left() {
  EnterCriticalSection(Run_Guard());
  BOOL left = !Run_Going() && live_workers == 0;
  LeaveCriticalSection(Run_Guard());
  return left;
}

BOOL Transaction_StopAndWait(DWORD milliseconds) {
  const DWORD slice = 10;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Asked again on every slice: a worker that starts its run meanwhile
    // resets the request, and must see it once more.
    RunControl_RequestStop();
    if (Worker_Left()) return TRUE;
    if (std::chrono::steady_clock::now() >= deadline) return FALSE;
    // On the UI thread the worker's log updates arrive as messages sent to
    // it, handled only when it checks its messages: a worker logging its way
    // out would otherwise wait for us while we wait for it. Woken by each
    // such message, so every line costs one hand-over, not one slice.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_SENDMESSAGE);
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
}

static void Count_Worker(int delta) {
  EnterCriticalSection(Run_Guard());
  starting_workers += delta;
  live_workers += delta;
  LeaveCriticalSection(Run_Guard());
}

static DWORD WINAPI Worker_Main(LPVOID parameter) {
  counted_as_starting = true;
  DWORD exit_code = EmvStart_Thread(parameter);
  EnterCriticalSection(Run_Guard());
  live_workers--;
  LeaveCriticalSection(Run_Guard());
  return exit_code;
}

void Transaction_StartWorker() {
  Count_Worker(+1);
  DWORD Tid;
  HANDLE thread = CreateThread(nullptr, 0, Worker_Main, nullptr, 0, &Tid);
  if (thread == nullptr) {
    Count_Worker(-1);
    return;
  }
  CloseHandle(thread);
}
