// The session journal: every message handed to the log, whether the pane
// takes it or not, in the order of the appends and byte for byte. Its sinks
// are the journal file, when one was opened, and the debug channel
// (OutputDebugStringA), where a debugger or the headless mirror sees it.
#pragma once

#include <string>

#include "platform/winapi.h"

// Opens path for appending, binary, created when missing; never waits for a
// FIFO's reader. FALSE when it cannot be opened; the reason is then in
// Journal_State().error.
BOOL Journal_Open(const char *path);

// Hands one message to every sink. The log calls it under its guard, which
// gives the order; it never waits for the user-interface thread. FALSE only
// for the one write that fails: the file is closed then and takes nothing
// more, so the journal never has a hole in its middle.
BOOL Journal_Write(const char *text);

struct JournalState {
  std::string path;   // empty without a journal file
  std::string error;  // why opening or writing failed, empty while all is well
};
JournalState Journal_State();

// Closes the file and forgets it; FALSE when a write failed.
BOOL Journal_Close();
