#include "common/log.h"

#include <cstring>
#include <string>

#include "app/resource.h"
#include "common/journal.h"

char log_buffer[LOG_BUFFER_SIZE];
HWND hWnd_Main;

// Appends from the UI thread and the worker meet here. The guard is never held
// across SetDlgItemTextA or SetWindowTextA: from a worker those calls wait for
// the UI thread, which may itself be waiting for the guard to append.
static CRITICAL_SECTION *Log_Guard() {
  static CRITICAL_SECTION section;
  static bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return &section;
}

// Counts refresh requests (accepted appends, empty ones included) and the
// messages the pane dropped; a display pass that saw older counts shows the
// text or the title again.
static unsigned long refresh_count;
static unsigned long dropped_count;
static unsigned long shown_refresh_count;
static unsigned long shown_dropped_count;
// Only one caller at a time updates the display, so what reaches the window
// is in the order the snapshots were taken: a newer text is never replaced
// by an older one. Callers that find the display busy leave their update to
// it. The snapshot and the title belong to that one caller.
static bool display_busy;
static char display_snapshot[LOG_BUFFER_SIZE];
static std::string title_text;

static const char kMainCaption[] = "Dialog Main";

// TRUE when the text was appended (or was empty) and a refresh is due.
static BOOL Append_Text(const char *text) {
  size_t cur = strlen(log_buffer);
  size_t n = strlen(text);
  if (cur + n >= LOG_BUFFER_SIZE) return FALSE;  // dropped whole, never cut
  memcpy(log_buffer + cur, text, n + 1);
  return TRUE;
}

// The operator sees that the pane stopped taking text, how much it missed,
// and where to find it.
static void Compose_FullPaneTitle(unsigned long dropped) {
  title_text = kMainCaption;
  title_text += " - log pane full: " + std::to_string(dropped) + (dropped == 1 ? " message" : " messages") +
                " not shown";
  JournalState journal = Journal_State();
  if (!journal.error.empty())
    title_text += " (journal " + journal.path + " failed: " + journal.error + ")";
  else if (!journal.path.empty())
    title_text += " (all messages are in " + journal.path + ")";
}

struct DisplayUpdate {
  bool text;
  bool title;
  unsigned long refresh;
  unsigned long dropped;
};

// Guard held. What is due since the last pass; the snapshot taken for it.
static DisplayUpdate Take_DueUpdate() {
  DisplayUpdate update = {refresh_count != shown_refresh_count, dropped_count != shown_dropped_count,
                          refresh_count, dropped_count};
  if (update.text) memcpy(display_snapshot, log_buffer, strlen(log_buffer) + 1);
  shown_refresh_count = refresh_count;
  shown_dropped_count = dropped_count;
  return update;
}

static BOOL Deliver(HWND window, const DisplayUpdate &update) {
  if (update.text && !SetDlgItemTextA(window, IDC_EDIT_LOG, display_snapshot)) return FALSE;
  if (!update.title) return TRUE;
  Compose_FullPaneTitle(update.dropped);
  return SetWindowTextA(window, title_text.c_str());
}

static void Show_Latest(HWND window) {
  for (;;) {
    EnterCriticalSection(Log_Guard());
    DisplayUpdate update = Take_DueUpdate();
    bool done = !update.text && !update.title;
    if (done) display_busy = false;
    LeaveCriticalSection(Log_Guard());
    if (done) return;
    // An undeliverable update ends the pass: the dialog is gone or ending.
    if (!Deliver(window, update)) {
      EnterCriticalSection(Log_Guard());
      display_busy = false;
      LeaveCriticalSection(Log_Guard());
      return;
    }
  }
}

// Said once, in the pane (the journal no longer takes it) and on the debug
// channel.
static void Report_JournalFailure() {
  JournalState journal = Journal_State();
  std::string line = "\r\nJournal: cannot write " + journal.path + ": " + journal.error +
                     ". It ends here, maybe inside the last message.";
  Print_Log(line.c_str());
}

void Print_Log(const char *text) {
  HWND window = hWnd_Main;

  EnterCriticalSection(Log_Guard());
  // Every message, before the window exists too, in the order of the appends.
  BOOL journaled = Journal_Write(text);
  bool show = false;
  if (window != nullptr) {
    if (Append_Text(text))
      refresh_count++;
    else
      dropped_count++;
    show = !display_busy;
    if (show) display_busy = true;
  }
  LeaveCriticalSection(Log_Guard());

  if (show) Show_Latest(window);
  if (!journaled) Report_JournalFailure();
}
