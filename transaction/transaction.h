// The worker thread that runs one EMV transaction at a time.
#pragma once

#include <cstdint>

#include "platform/winapi.h"

extern HANDLE hEvent_GetAmount;
extern HANDLE hEvent_GetCryptPin;
extern char emv_setup_buf[512];
extern uint32_t emv_setup_len;

HANDLE Create_UniqueEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                          BOOL initial_state, const char *prefix);
// A run's manual-reset event, unsignalled, named by Create_UniqueEvent
// unless that name is already taken (then unnamed: never shared).
HANDLE Create_RunEvent(const char *prefix);
DWORD WINAPI EmvStart_Thread(LPVOID parameter);
int Start_EmvExamle();

// Sets the named event of the running transaction, if any; never reaches a
// closed handle (the dialogs call these instead of SetEvent on the globals).
void Transaction_SetAmountEvent();
void Transaction_SetCryptPinEvent();
// Starts a worker thread running EmvStart_Thread. Transaction_IsRunning is
// TRUE from this call on, before the new thread has made its own test of the
// event handles, so "Emv UnInit" or closing right after "Emv Start" cannot
// free the libraries under a worker that is about to use them.
void Transaction_StartWorker();
// TRUE from Transaction_StartWorker until the run's events are closed.
BOOL Transaction_IsRunning();
// Asks the running transaction to stop and waits up to milliseconds for the
// worker to leave the libraries; TRUE when no run is left.
BOOL Transaction_StopAndWait(DWORD milliseconds);
