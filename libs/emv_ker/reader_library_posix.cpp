/*
 * Finds the reader library with dlopen: first a copy already loaded in the process, then the file
 * in the program's own directory, then the loader's search path.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "libs/emv_ker/reader_library.h"

namespace emv::kernel::reader_library {

const char *const kName = "libSmartCard.so";

namespace {

std::string executable_dir() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length; on error the
  // directory is empty and that step is skipped.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string exe(path, static_cast<size_t>(length));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string{} : exe.substr(0, slash);
}

}  // namespace

// The same instance when loaded already; else beside the program, else the
// loader's search path.
void *open() {
  // RTLD_NOLOAD returns a handle only when the library is already loaded, and that handle still
  // holds a reference that close later releases.
  if (void *handle = dlopen(kName, RTLD_NOW | RTLD_NOLOAD)) return handle;
  std::string dir = executable_dir();
  if (!dir.empty()) {
    if (void *handle = dlopen((dir + "/" + kName).c_str(), RTLD_NOW)) return handle;
  }
  return dlopen(kName, RTLD_NOW);
}

void *symbol(void *library, const char *name) { return dlsym(library, name); }

void close(void *library) { dlclose(library); }

}  // namespace emv::kernel::reader_library
