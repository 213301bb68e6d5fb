#include "libs/pcsc/winscard_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace emv::pcsc {

namespace {

// The versioned name: the unversioned one exists only with the -dev package.
constexpr const char *client_library = "libpcsclite.so.1";

// The directories the loader searches ahead of its cache (LD_LIBRARY_PATH,
// run paths, the default directories), in its order.
std::vector<std::string> loader_search_path() {
  std::vector<std::string> dirs;
  void *self = dlopen(nullptr, RTLD_NOW);
  if (!self) return dirs;
  Dl_serinfo size;
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    auto *info = static_cast<Dl_serinfo *>(malloc(size.dls_size));
    if (info) {
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
      free(info);
    }
  }
  dlclose(self);
  return dirs;
}

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// An empty or relative entry (LD_LIBRARY_PATH=":/opt/lib" has one) or one
// naming the current directory would load whatever copy lies where the
// operator happened to start the program.
bool names_current_directory(const std::string &dir) {
  if (dir.empty() || dir[0] != '/') return true;
  const std::string here = real_path(".");
  return !here.empty() && real_path(dir) == here;
}

bool is_file(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void *open_client_library() {
  bool in_current_directory = false;
  for (const std::string &dir : loader_search_path()) {
    const std::string path = dir + "/" + client_library;
    if (!is_file(path)) continue;
    if (names_current_directory(dir)) {
      in_current_directory = true;
      continue;
    }
    if (void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  // Only the loader's cache of system directories is left, and the bare name
  // would reach the current directory's copy first.
  if (in_current_directory) return nullptr;
  return dlopen(client_library, RTLD_NOW | RTLD_LOCAL);
}

const WinscardLibrary *load() {
  void *library = open_client_library();
  if (!library) return nullptr;
  static WinscardLibrary table;
  auto lookup = [library](const std::string &name) {
    return reinterpret_cast<void (*)()>(dlsym(library, name.c_str()));
  };
  if (bind_winscard(table, lookup, "")) return &table;
  dlclose(library);
  return nullptr;
}

}  // namespace

const WinscardLibrary *winscard() {
  static const WinscardLibrary *const table = load();
  return table;
}

}  // namespace emv::pcsc
