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

// What the pane was last given (display caller only).
static std::string pane_shown;

static bool Is_Ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The pane still shows what it was last given: the operator has not edited
// it since. An empty pane is set whole, which is as cheap; this also keeps a
// dialog that is gone (whose text reads empty) from passing for unchanged.
static bool Pane_Unchanged(HWND window) {
  static char now_shown[LOG_BUFFER_SIZE + 1];
  if (pane_shown.empty()) return false;
  UINT length = GetDlgItemTextA(window, IDC_EDIT_LOG, now_shown, sizeof now_shown);
  return length == pane_shown.size() && memcmp(now_shown, pane_shown.data(), length) == 0;
}

// Text that extends what the pane shows, cut where adding the rest alone
// reads the same as setting it whole: not inside a character of a
// multi-byte code page.
static bool Extends_Pane(const char *text) {
  size_t shown = pane_shown.size();
  if (strncmp(text, pane_shown.c_str(), shown) != 0) return false;
  return text[shown] == '\0' || ((shown == 0 || Is_Ascii(pane_shown.back())) && Is_Ascii(text[shown]));
}

// Only the new part is added when the text extends what the pane shows:
// setting the whole text makes the edit control lay all of it out again,
// which costs more with every line. Either way the caret goes to the end,
// scrolled into view, so the newest line is what the pane shows. Positions
// are given in bytes, never fewer than the characters they cover, so the
// end is the text's end.
static BOOL Show_PaneText(HWND window, const char *text) {
  size_t shown = pane_shown.size();
  bool append = Pane_Unchanged(window) && Extends_Pane(text);
  if (!append && !SetDlgItemTextA(window, IDC_EDIT_LOG, text)) return FALSE;
  size_t end = append ? shown : strlen(text);
  SendDlgItemMessageA(window, IDC_EDIT_LOG, EM_SETSEL, end, end);
  if (append) SendDlgItemMessageA(window, IDC_EDIT_LOG, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text + shown));
  SendDlgItemMessageA(window, IDC_EDIT_LOG, EM_SCROLLCARET, 0, 0);
  pane_shown = text;
  return TRUE;
}

static BOOL Deliver(HWND window, const DisplayUpdate &update) {
  if (update.text && !Show_PaneText(window, display_snapshot)) return FALSE;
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
