#include <windows.h>

#include <string>

#include "libs/emv_ker/reader_library.h"

namespace emv::kernel::reader_library {

const char *const kName = "SmartCard.dll";

namespace {

// The folder of the program, with its trailing backslash; empty when unknown.
std::string program_folder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  std::string exe(path, length);
  auto slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string{} : exe.substr(0, slash + 1);
}

}  // namespace

// The console's instance gets one more reference, so that our close never
// unloads it under the console. Otherwise only the file beside the program:
// a full path is loaded as given, without a search.
void *open() {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(0, kName, &module)) return module;
  std::string folder = program_folder();
  if (folder.empty()) return nullptr;
  return LoadLibraryExA((folder + kName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void *symbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace emv::kernel::reader_library
