// The PC/SC entry points from Windows' own winscard.dll, loaded at run time
// from the system folder only, so that no copy beside the program or in the
// current directory can stand in for it. The text functions are bound in
// their ANSI forms, as the table's types name them.
#include <windows.h>

#include <string>

#include "libs/pcsc/winscard_library.h"

namespace emv::pcsc {

namespace {

HMODULE load_from_system_folder() {
  char folder[MAX_PATH];
  UINT length = GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return nullptr;
  return LoadLibraryA((std::string(folder, length) + "\\winscard.dll").c_str());
}

// A PC/SC call given up on keeps running on the calls thread; the module
// holding that thread's code must outlive any FreeLibrary of the console
// (what -z nodelete gives the Linux library).
void pin_own_module() {
  HMODULE self;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&pin_own_module), &self);
}

const WinscardLibrary *load() {
  HMODULE library = load_from_system_folder();
  if (!library) return nullptr;
  pin_own_module();
  static WinscardLibrary table;
  auto lookup = [library](const std::string &name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(library, name.c_str()));
  };
  if (bind_winscard(table, lookup, "A")) return &table;
  FreeLibrary(library);
  return nullptr;
}

}  // namespace

const WinscardLibrary *winscard() {
  static const WinscardLibrary *const table = load();
  return table;
}

}  // namespace emv::pcsc
