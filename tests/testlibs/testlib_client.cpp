/*
 * Loads a chosen variant's test libraries into the test process and resolves their control exports
 * by name. TestLibs_Use first drops any held handles, points the library search at the variant
 * directory, opens each library present there, and resets whichever loaded. The handles are module
 * state read by TestLibs_Kernel, TestLibs_Reader and TestLibs_Symbol.
 */
#include "tests/testlibs/testlib_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/winapi.h"

namespace {

void *kernel_lib = nullptr;
void *reader_lib = nullptr;

// Loads path when the variant has it; false only when it is there but fails.
bool load_if_present(const std::string &path, void **lib) {
  // A missing file counts as success and leaves the handle null, as in a variant without one of
  // the libraries.
  if (access(path.c_str(), F_OK) != 0) return true;
  *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*lib == nullptr) fprintf(stderr, "testlibs: %s\n", dlerror());
  return *lib != nullptr;
}

void reset_controls() {
  if (kernel_lib != nullptr) TESTKER(Reset)();
  if (reader_lib != nullptr) TESTRDR(Reset)();
}

}  // namespace

std::string TestLibs_Dir(const char *variant) { return std::string(TESTLIBS_DIR "/") + variant; }

bool TestLibs_Use(const char *variant) {
  TestLibs_Drop();
  std::string dir = TestLibs_Dir(variant);
  SetDllDirectoryA(dir.c_str());
  // && stops early: the reader is not loaded when the kernel fails to load.
  bool loaded = load_if_present(dir + "/libemv_ker.so", &kernel_lib) &&
                load_if_present(dir + "/libSmartCard.so", &reader_lib);
  reset_controls();
  return loaded;
}

void TestLibs_Drop() {
  if (kernel_lib != nullptr) dlclose(kernel_lib);
  if (reader_lib != nullptr) dlclose(reader_lib);
  kernel_lib = nullptr;
  reader_lib = nullptr;
}

void *TestLibs_Kernel() { return kernel_lib; }
void *TestLibs_Reader() { return reader_lib; }

void *TestLibs_Symbol(void *lib, const char *name) {
  void *symbol = lib != nullptr ? dlsym(lib, name) : nullptr;
  if (symbol == nullptr) {
    fprintf(stderr, "testlibs: %s is not available (library not loaded by TestLibs_Use?)\n", name);
    abort();
  }
  return symbol;
}
