#include "common/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static CRITICAL_SECTION *Journal_Guard() {
  static CRITICAL_SECTION section;
  static bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return &section;
}

static FILE *journal_file;
static JournalState journal;

// Guard held.
static void Note_Failure(int error) {
  journal.error = error != 0 ? strerror(error) : "unknown error";
}

BOOL Journal_Open(const char *path) {
  EnterCriticalSection(Journal_Guard());
  journal.path = path;
  journal.error.clear();
  journal_file = fopen(path, "ab");
  if (journal_file == nullptr) Note_Failure(errno);
  BOOL opened = journal_file != nullptr;
  LeaveCriticalSection(Journal_Guard());
  return opened;
}

// One write and one flush per message: a crash loses nothing logged before.
static bool Write_Message(const char *text) {
  size_t length = strlen(text);
  if (length == 0) return true;
  errno = 0;
  return fwrite(text, 1, length, journal_file) == length && fflush(journal_file) == 0;
}

BOOL Journal_Write(const char *text) {
  OutputDebugStringA(text);
  EnterCriticalSection(Journal_Guard());
  BOOL written = TRUE;
  if (journal_file != nullptr && !Write_Message(text)) {
    Note_Failure(errno);
    fclose(journal_file);
    journal_file = nullptr;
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
  if (journal_file != nullptr) {
    errno = 0;
    if (fclose(journal_file) != 0) Note_Failure(errno);
    journal_file = nullptr;
  }
  BOOL clean = journal.error.empty();
  journal = JournalState();
  LeaveCriticalSection(Journal_Guard());
  return clean;
}
