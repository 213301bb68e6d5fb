/*
 * Loads an inner library by a full path built from the folder holding the library this code sits
 * in. The folder is found with dladdr on one of its own functions, so the loader's search path is
 * never consulted. Inner_Symbol and Inner_Close pass straight to dlsym and dlclose.
 */
#include <dlfcn.h>

#include <string>

#include "tests/testlibs/inner_library.h"

// The folder this library was loaded from, with its slash.
static std::string Own_Folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&Own_Folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/x/liby.so" gives "/x/".
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

void *Inner_Open(const char *file_name) {
  std::string folder = Own_Folder();
  // For example, folder "/x/" and "emv_ker_inner" give "/x/libemv_ker_inner.so". An empty folder
  // returns null instead of handing dlopen a bare name it would search for.
  return folder.empty() ? nullptr : dlopen((folder + "lib" + file_name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *Inner_Symbol(void *library, const char *name) { return dlsym(library, name); }

void Inner_Close(void *library) { dlclose(library); }
