// Loads the PC/SC client library as the reader library does and prints the
// file it came from, or "none".
#include <dlfcn.h>

#include <cstdio>

#include "libs/pcsc/winscard_library.h"

int main() {
  const emv::pcsc::WinscardLibrary *api = emv::pcsc::winscard();
  Dl_info info{};
  if (api && dladdr(reinterpret_cast<void *>(api->establish_context), &info) && info.dli_fname)
    std::puts(info.dli_fname);
  else
    std::puts("none");
  return 0;
}
