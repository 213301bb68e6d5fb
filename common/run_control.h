// How shut-down reaches a running transaction: one stop request that every
// wait of the worker thread (card polling, operator waits) can be cut short by.
#pragma once

#include "platform/winapi.h"

// Manual-reset event, created at program start, signalled by a stop request
// and reset when the next transaction starts.
extern HANDLE hEvent_StopRun;

void RunControl_Init();
void RunControl_RequestStop();
void RunControl_Reset();
BOOL RunControl_StopRequested();
// Sleeps up to milliseconds; FALSE when a stop request cut the sleep short.
BOOL RunControl_Sleep(DWORD milliseconds);
