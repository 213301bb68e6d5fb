#include "common/log.h"

#include <cstring>

#include "app/resource.h"

char log_buffer[LOG_BUFFER_SIZE];
HWND hWnd_Main;

// Appends from the UI thread and the worker meet here. The guard is never held
// across SetDlgItemTextA: from a worker that call waits for the UI thread,
// which may itself be waiting for the guard to append.
static CRITICAL_SECTION *Log_Guard() {
  static CRITICAL_SECTION section;
  static bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return &section;
}

// Counts refresh requests (accepted appends, empty ones included); a display
// pass that saw an older count shows the text again.
static unsigned long refresh_count;
// Only one caller at a time shows the text, so what reaches the pane is in
// the order the snapshots were taken: a newer text is never replaced by an
// older one. Callers that find the display busy leave their text to it.
static bool display_busy;
static char display_snapshot[LOG_BUFFER_SIZE];

// TRUE when the text was appended (or was empty) and a refresh is due.
static BOOL Append_Text(const char *text) {
  size_t cur = strlen(log_buffer);
  size_t n = strlen(text);
  if (cur + n >= LOG_BUFFER_SIZE) return FALSE;  // dropped whole, never cut
  memcpy(log_buffer + cur, text, n + 1);
  refresh_count++;
  return TRUE;
}

static void Show_Latest(HWND window) {
  for (;;) {
    EnterCriticalSection(Log_Guard());
    memcpy(display_snapshot, log_buffer, LOG_BUFFER_SIZE);
    unsigned long shown = refresh_count;
    LeaveCriticalSection(Log_Guard());

    BOOL delivered = SetDlgItemTextA(window, IDC_EDIT_LOG, display_snapshot);

    EnterCriticalSection(Log_Guard());
    // An undeliverable update is dropped: the dialog is gone or ending.
    bool done = !delivered || shown == refresh_count;
    if (done) display_busy = false;
    LeaveCriticalSection(Log_Guard());
    if (done) return;
  }
}

void Print_Log(const char *text) {
  HWND window = hWnd_Main;
  if (window == nullptr) return;

  EnterCriticalSection(Log_Guard());
  BOOL appended = Append_Text(text);
  bool show = appended && !display_busy;
  if (show) display_busy = true;
  LeaveCriticalSection(Log_Guard());

  if (show) Show_Latest(window);
}
