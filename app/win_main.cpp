#include <string>

#include "app/command_line.h"
#include "app/dlg_procs.h"
#include "app/resource.h"
#include "common/journal.h"
#include "common/run_control.h"

HINSTANCE hInst;

// Exit code when the journal asked for could not be opened or written.
static const int kExitJournalFailed = 1;

// A journal that was asked for and cannot be had stops the start: running
// without it would lose the very messages it was asked to keep.
static BOOL Open_SessionJournal(const char *command_line) {
  std::string path, problem;
  if (!Find_JournalOption(command_line != nullptr ? command_line : "", path, problem)) {
    MessageBoxA(nullptr, problem.c_str(), "Journal", MB_OK);
    return FALSE;
  }
  if (path.empty() || Journal_Open(path.c_str())) return TRUE;
  problem = "Cannot open the journal file " + path + ": " + Journal_State().error +
            ".\r\nThe console does not start without the journal it was asked to keep.";
  Journal_Close();
  MessageBoxA(nullptr, problem.c_str(), "Journal", MB_OK);
  return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  hInst = instance;
  if (!Open_SessionJournal(command_line)) return kExitJournalFailed;
  RunControl_Init();
  // Unicode dialogs: an ANSI one gets its Cyrillic OK and Cancel captions
  // through the ANSI code page, as "??" wherever that is not Cyrillic.
  DialogBoxParamW(hInst, MAKEINTRESOURCEW(IDD_DIALOG_MAIN), nullptr, DlgProc_Main, 0);
  // A write that failed was told in the pane; the exit code tells it too.
  return Journal_Close() ? 0 : kExitJournalFailed;
}
