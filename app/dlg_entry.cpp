#include <cstring>

#include "app/dlg_procs.h"
#include "app/operator_input.h"
#include "app/resource.h"
#include "common/log.h"
#include "transaction/transaction.h"

OperatorInputRecord OperatorInput;

// What is typed is only logged; the bytes handed on are always these.
static const uint8_t kAmount[6] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
static const uint8_t kCryptPin[8] = {0x5C, 0x0E, 0x9A, 0x7B, 0x3D, 0x1F, 0x24, 0x68};

// Written only when it changes: a second confirmation during a run must not
// write under the callback that is reading what the first one stored.
static void Store_OperatorBytes(uint8_t *field, const uint8_t *value, size_t size) {
  if (memcmp(field, value, size) != 0) memcpy(field, value, size);
}

static void Log_Typed(const char *label, const char *data) {
  Print_Log(label);
  Print_Log(data);
}

static INT_PTR Confirm_Amount(HWND window) {
  char data[256] = {};
  GetDlgItemTextA(window, IDC_EDIT_INPUT, data, sizeof data);
  if (strlen(data) <= 2) {
    Print_Log("\r\nAmount should be more 99 (more 3 numbers)");
    return 0;
  }
  Log_Typed("\r\nAmount = ", data);
  Store_OperatorBytes(OperatorInput.amount, kAmount, sizeof kAmount);
  Transaction_SetAmountEvent();
  EndDialog(window, IDOK);
  return 1;
}

static INT_PTR Confirm_CryptPin(HWND window) {
  char data[256] = {};
  GetDlgItemTextA(window, IDC_EDIT_INPUT, data, sizeof data);
  Log_Typed("\r\nCrypt Pin = ", data);
  Store_OperatorBytes(OperatorInput.cryptPin, kCryptPin, sizeof kCryptPin);
  Transaction_SetCryptPinEvent();
  EndDialog(window, IDOK);
  return 1;
}

// The part both entry dialogs share: the default text and Cancel.
static INT_PTR Entry_DialogProc(HWND window, UINT message, WPARAM wParam, const char *default_text,
                                INT_PTR (*confirm)(HWND)) {
  if (message == WM_SHOWWINDOW) {
    SetDlgItemTextA(window, IDC_EDIT_INPUT, default_text);
    return 0;
  }
  if (message != WM_COMMAND) return 0;
  switch (LOWORD(wParam)) {
    case IDOK:
      return confirm(window);
    case IDCANCEL:
      EndDialog(window, IDCANCEL);
      return 1;
  }
  return 0;
}

INT_PTR CALLBACK DlgProc_GetAmount(HWND window, UINT message, WPARAM wParam, LPARAM) {
  return Entry_DialogProc(window, message, wParam, "1234500", Confirm_Amount);
}

INT_PTR CALLBACK DlgProc_GetCryptPin(HWND window, UINT message, WPARAM wParam, LPARAM) {
  return Entry_DialogProc(window, message, wParam, "5C0E9A7B3D1F2468", Confirm_CryptPin);
}
