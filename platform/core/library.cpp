// Dynamic libraries over the system loader: "X.dll" becomes "libX.so", found
// next to the executable, then in the SetDllDirectoryA directory, then through
// the system search, never in the current directory.
#include "platform/winapi.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

thread_local std::string last_load_error;

std::mutex library_mutex;
std::string dll_directory;                 // guarded by library_mutex
std::map<void *, unsigned> loaded_modules;  // dlopen handle -> our references

void set_load_error(const char *reason) { last_load_error = reason ? reason : "unknown loader error"; }

void set_dl_error(const char *fallback) {
  const char *reason = dlerror();
  set_load_error(reason ? reason : fallback);
}

bool ends_with_dll(const std::string &name) {
  if (name.size() < 4)
    return false;
  std::string tail = name.substr(name.size() - 4);
  for (char &c : tail)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".dll";
}

// "dir/X.dll" -> "dir/libX.so"; "X.dll" -> "libX.so".
std::string shared_object_name(const std::string &dll_name) {
  size_t slash = dll_name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = dll_name.substr(base, dll_name.size() - 4 - base);
  return dll_name.substr(0, base) + "lib" + stem + ".so";
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string real_path(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string executable_directory() {
  std::string exe = real_path("/proc/self/exe");
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string current_dll_directory() {
  std::lock_guard<std::mutex> lock(library_mutex);
  return dll_directory;
}

// A directory that is relative, or that is the current directory, would make
// what gets loaded depend on where the operator happened to start us.
bool depends_on_current_directory(const std::string &dir) {
  if (dir.empty() || dir[0] != '/')
    return true;
  std::string cwd = real_path(".");
  return !cwd.empty() && real_path(dir) == cwd;
}

HMODULE remember_module(void *handle) {
  std::lock_guard<std::mutex> lock(library_mutex);
  ++loaded_modules[handle];
  return reinterpret_cast<HMODULE>(handle);
}

bool is_loaded_module(HMODULE module) {
  std::lock_guard<std::mutex> lock(library_mutex);
  return loaded_modules.count(module) != 0;
}

HMODULE open_path(const std::string &path) {
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    set_dl_error("cannot load library");
    return nullptr;
  }
  last_load_error.clear();
  return remember_module(handle);
}

enum class Lookup { Found, NotThere, Refused };

// The directories the system search tries ahead of its cache
// (LD_LIBRARY_PATH, the executable's run path, the default directories), in
// its order.
std::vector<std::string> system_search_directories() {
  std::vector<std::string> dirs;
  void *self = dlopen(nullptr, RTLD_NOW);
  if (!self)
    return dirs;
  Dl_serinfo size;
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    Dl_serinfo *info = static_cast<Dl_serinfo *>(malloc(size.dls_size));
    *info = size;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i)
        dirs.push_back(info->dls_serpath[i].dls_name);
    }
    free(info);
  }
  dlclose(self);
  return dirs;
}

// Any search directory may be relative or "." and so point into the current
// directory, which the system loader would then load from without a word.
Lookup search_system_directories(const std::string &file, std::string *found) {
  Lookup result = Lookup::NotThere;
  for (const std::string &dir : system_search_directories()) {
    if (!file_exists(dir + "/" + file))
      continue;
    if (depends_on_current_directory(dir)) {
      result = Lookup::Refused;
      continue;
    }
    *found = dir + "/" + file;
    return Lookup::Found;
  }
  return result;
}

HMODULE open_from_system_search(const std::string &file) {
  std::string path;
  switch (search_system_directories(file, &path)) {
    case Lookup::Found:
      return open_path(path);
    case Lookup::Refused:
      // The bare-name load would find this same copy in the current directory.
      set_load_error((file + ": only found through the current directory, not loaded").c_str());
      return nullptr;
    case Lookup::NotThere:
      break;
  }
  // None of the searched directories holds it, so the bare name can only be
  // resolved through the loader's cache of system directories.
  return open_path(file);
}

HMODULE open_by_search(const std::string &file) {
  std::string candidates[] = {executable_directory(), current_dll_directory()};
  for (const std::string &dir : candidates) {
    if (!dir.empty() && file_exists(dir + "/" + file))
      return open_path(dir + "/" + file);
  }
  return open_from_system_search(file);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    set_load_error("no library name");
    return nullptr;
  }
  std::string given = name;
  if (!ends_with_dll(given))
    return given.find('/') != std::string::npos ? open_path(given) : open_from_system_search(given);
  std::string file = shared_object_name(given);
  return file.find('/') != std::string::npos ? open_path(file) : open_by_search(file);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !is_loaded_module(module)) {
    set_load_error("not a loaded library");
    return nullptr;
  }
  if (!name) {
    set_load_error("no export name");
    return nullptr;
  }
  dlerror();
  void *address = dlsym(reinterpret_cast<void *>(module), name);
  if (!address) {
    set_dl_error((std::string("export not found: ") + name).c_str());
    return nullptr;
  }
  last_load_error.clear();
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
  std::unique_lock<std::mutex> lock(library_mutex);
  auto entry = loaded_modules.find(module);
  if (!module || entry == loaded_modules.end())
    return FALSE;
  if (--entry->second == 0)
    loaded_modules.erase(entry);
  lock.unlock();
  return dlclose(reinterpret_cast<void *>(module)) == 0 ? TRUE : FALSE;
}

BOOL SetDllDirectoryA(LPCSTR path) {
  // Resolved now, so that a later change of the current directory cannot move it.
  std::string resolved = path ? real_path(path) : std::string();
  if (path && resolved.empty())
    return FALSE;
  std::lock_guard<std::mutex> lock(library_mutex);
  dll_directory = resolved;
  return TRUE;
}

const char *GetLastLoadError() { return last_load_error.c_str(); }
