#include "app/dlg_procs.h"
#include "app/resource.h"
#include "binding/binding.h"
#include "common/log.h"
#include "transaction/transaction.h"

int32_t flag_init_emv_kernel;

// How long closing waits for a running transaction to leave the libraries.
static const DWORD kStopWaitMs = 5000;

// The worker reads hWnd_Main on every log line; writing it only when it
// changes keeps the same value's rewrites from racing those reads.
static void Remember_MainWindow(HWND window) {
  if (hWnd_Main != window) hWnd_Main = window;
}

// Loading or unloading the libraries under a running transaction would pull
// them away from the worker inside them.
static bool Refuse_WhileRunning() {
  if (!Transaction_IsRunning()) return false;
  Print_Log("\r\nA transaction is running: command refused.");
  return true;
}

static void On_EmvInit() {
  Print_Log("\r\nIDC_BUTTON_EMVINIT");
  if (Refuse_WhileRunning()) return;
  if (Init_EMVKernel()) {
    Print_Log("\r\nInit_EMVKernel() ok.");
    flag_init_emv_kernel = 1;
  } else {
    Print_Log("\r\nInit_EMVKernel() error.");
    flag_init_emv_kernel = 0;
  }
}

static void On_EmvStart() {
  if (!flag_init_emv_kernel) {
    Print_Log("\r\n!(flag_init_emv_kernel)...");
    return;
  }
  Print_Log("\r\nStart Emv Kernel...");
  Transaction_StartWorker();
}

static void On_GetCryptPin(HWND window) {
  Print_Log("\r\nIDC_BUTTON_GET_CRYPT_PIN");
  DialogBoxParamW(hInst, MAKEINTRESOURCEW(IDD_DIALOG_GET_CRYPT_PIN), window, DlgProc_GetCryptPin, 0);
}

static void On_GetAmount(HWND window) {
  Print_Log("\r\nIDC_BUTTON_GET_AMOUNT");
  DialogBoxParamW(hInst, MAKEINTRESOURCEW(IDD_DIALOG_GET_AMOUNT), window, DlgProc_GetAmount, 0);
}

static void On_EmvUnInit() {
  Print_Log("\r\nIDC_BUTTON_EMVUNINIT");
  if (Refuse_WhileRunning()) return;
  if (flag_init_emv_kernel) {
    UnInit_EMVKernel();
    flag_init_emv_kernel = 0;
  }
}

// TRUE when no transaction is left inside the libraries, so they may be freed.
static BOOL Stop_RunningTransaction() {
  if (Transaction_IsRunning()) Print_Log("\r\nClosing: stopping the running transaction...");
  if (Transaction_StopAndWait(kStopWaitMs)) return TRUE;
  Print_Log("\r\nThe transaction did not stop: the libraries are left loaded.");
  return FALSE;
}

static INT_PTR On_Close(HWND window, WORD id) {
  if (Stop_RunningTransaction() && flag_init_emv_kernel) UnInit_EMVKernel();
  EndDialog(window, id);
  DestroyWindow(window);
  return 1;
}

INT_PTR CALLBACK DlgProc_Main(HWND window, UINT message, WPARAM wParam, LPARAM) {
  Remember_MainWindow(window);
  if (message != WM_COMMAND) return 0;
  WORD id = LOWORD(wParam);
  switch (id) {
    case IDOK:
    case IDCANCEL:
      return On_Close(window, id);
    case IDC_BUTTON_EMVINIT:
      On_EmvInit();
      break;
    case IDC_BUTTON_EMVSTART:
      On_EmvStart();
      break;
    case IDC_BUTTON_GET_CRYPT_PIN:
      On_GetCryptPin(window);
      break;
    case IDC_BUTTON_GET_AMOUNT:
      On_GetAmount(window);
      break;
    case IDC_BUTTON_EMVUNINIT:
      On_EmvUnInit();
      break;
  }
  return 0;
}
