// The console's dialog procedures and the state of the main dialog.
#pragma once

#include <cstdint>

#include "platform/winapi.h"

extern HINSTANCE hInst;
// 1 while the last "Emv init" succeeded and no "Emv UnInit" came after it.
extern int32_t flag_init_emv_kernel;

INT_PTR CALLBACK DlgProc_Main(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DlgProc_GetAmount(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DlgProc_GetCryptPin(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
