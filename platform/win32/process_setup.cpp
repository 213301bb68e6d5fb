// Process set-up of the Windows program, before WinMain runs.
//
// The console is a dialog program of the GUI subsystem: started from
// Explorer it opens no console window of its own. Its waiting dots and
// stripe data go to standard output, which stays as the parent handed it
// when redirected (a file, a pipe). Started from a command prompt without
// redirection there is no standard output at all, so it is attached to the
// prompt's console, where the operator sees the dots.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

bool Has_StandardOutput() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN;
}

// The console's lines carry their own "\r\n", which text mode would write
// as "\r\r\n": standard output is binary, once there is one.
void Set_Up_StandardOutput() {
  if (!Has_StandardOutput()) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) || freopen("CONOUT$", "w", stdout) == nullptr) return;
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
  _setmode(_fileno(stdout), _O_BINARY);
}

// The libraries are found beside the program or in the system folders,
// never in the current directory, where anyone could drop a DLL.
// SetDllDirectoryA("") alone does not keep the current directory out
// everywhere (Wine searches it still); the default search directories do,
// where the system has them (Windows 8 on, Windows 7 with its update).
void Restrict_LibrarySearch() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI *)(DWORD);
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesProc>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32))
    return;
  SetDllDirectoryA("");
}

struct ProcessSetup {
  ProcessSetup() {
    Restrict_LibrarySearch();
    Set_Up_StandardOutput();
  }
};

const ProcessSetup process_setup;

}  // namespace
