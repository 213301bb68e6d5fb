#include "app/dlg_procs.h"
#include "app/resource.h"
#include "common/run_control.h"

HINSTANCE hInst;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  hInst = instance;
  RunControl_Init();
  DialogBoxParamA(hInst, MAKEINTRESOURCEA(IDD_DIALOG_MAIN), nullptr, DlgProc_Main, 0);
  return 0;
}
