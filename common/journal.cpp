#include "common/journal.h"

#include <cstring>

static CRITICAL_SECTION *Journal_Guard() {
  static CRITICAL_SECTION section;
  static bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return &section;
}

// The file itself, not a buffered stream: every message goes to the system
// in one write of its own.
static HANDLE journal_file = INVALID_HANDLE_VALUE;
static JournalState journal;

// Guard held. The system's words for the last failure, without the line
// break and full stop Windows ends them with.
static void Note_Failure() {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                GetLastError(), 0, text, sizeof text, nullptr);
  while (length > 0 && strchr("\r\n. ", text[length - 1]) != nullptr) length--;
  journal.error = length > 0 ? std::string(text, length) : "unknown error";
}

// Opened without waiting: a FIFO nobody reads is refused at once rather
// than holding the start for ever.
BOOL Journal_Open(const char *path) {
  EnterCriticalSection(Journal_Guard());
  journal.path = path;
  journal.error.clear();
  journal_file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (journal_file == INVALID_HANDLE_VALUE) Note_Failure();
  BOOL opened = journal_file != INVALID_HANDLE_VALUE;
  LeaveCriticalSection(Journal_Guard());
  return opened;
}

// One write per message, straight to the system: a crash of the console
// loses nothing logged before.
static bool Write_Message(const char *text) {
  DWORD length = static_cast<DWORD>(strlen(text));
  DWORD written = 0;
  return length == 0 || (WriteFile(journal_file, text, length, &written, nullptr) && written == length);
}

BOOL Journal_Write(const char *text) {
  OutputDebugStringA(text);
  EnterCriticalSection(Journal_Guard());
  BOOL written = TRUE;
  if (journal_file != INVALID_HANDLE_VALUE && !Write_Message(text)) {
    Note_Failure();
    CloseHandle(journal_file);
    journal_file = INVALID_HANDLE_VALUE;
    written = FALSE;
  }
  LeaveCriticalSection(Journal_Guard());
  return written;
}

JournalState Journal_State() {
  EnterCriticalSection(Journal_Guard());
  JournalState state = journal;
  LeaveCriticalSection(Journal_Guard());
  return state;
}

BOOL Journal_Close() {
  EnterCriticalSection(Journal_Guard());
  if (journal_file != INVALID_HANDLE_VALUE) {
    CloseHandle(journal_file);
    journal_file = INVALID_HANDLE_VALUE;
  }
  BOOL clean = journal.error.empty();
  journal = JournalState();
  LeaveCriticalSection(Journal_Guard());
  return clean;
}
