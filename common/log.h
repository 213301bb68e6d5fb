// The log pane: one append-only text shown whole in the main dialog.
#pragma once

#include "platform/winapi.h"

#define LOG_BUFFER_SIZE 10000

extern char log_buffer[LOG_BUFFER_SIZE];
extern HWND hWnd_Main;

// Appends text when it fits with its terminator, otherwise drops it whole
// and says in the main dialog's title how many messages the pane did not
// show. Either way the message goes to the session journal (journal.h).
// Safe to call from any thread.
void Print_Log(const char *text);
