/*
 * Opens a DLL from the folder this DLL was loaded from, looks up its symbols and frees it.
 * Own_Folder finds that folder from the address of its own function. Inner_Open returns null when
 * the folder is unknown.
 */
#include <windows.h>

#include <string>

#include "tests/testlibs/inner_library.h"

// The folder this DLL was loaded from, with its backslash.
static std::string Own_Folder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&Own_Folder), &self))
    return {};
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(self, path, sizeof path);
  // A length equal to the buffer size means the path was cut short, so no folder is given.
  if (length == 0 || length >= sizeof path) return {};
  std::string file(path, length);
  size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string{} : file.substr(0, slash + 1);
}

// A full path is loaded as given, without a search.
void *Inner_Open(const char *file_name) {
  std::string folder = Own_Folder();
  if (folder.empty()) return nullptr;
  return LoadLibraryExA((folder + file_name + ".dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void *Inner_Symbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Inner_Close(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
