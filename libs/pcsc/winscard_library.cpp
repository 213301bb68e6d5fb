#include "libs/pcsc/winscard_library.h"

#include <dlfcn.h>

namespace emv::pcsc {

namespace {

template <typename Function>
bool bind(void *library, const char *name, Function &slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

const WinscardLibrary *load() {
  // The versioned name: the unversioned one exists only with the -dev package.
  void *library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static WinscardLibrary table;
  const bool complete = bind(library, "SCardEstablishContext", table.establish_context) &&
                        bind(library, "SCardReleaseContext", table.release_context) &&
                        bind(library, "SCardListReaders", table.list_readers) &&
                        bind(library, "SCardGetStatusChange", table.get_status_change) &&
                        bind(library, "SCardConnect", table.connect) &&
                        bind(library, "SCardDisconnect", table.disconnect) &&
                        bind(library, "SCardStatus", table.status) &&
                        bind(library, "SCardTransmit", table.transmit);
  if (complete) return &table;
  dlclose(library);
  return nullptr;
}

}  // namespace

const WinscardLibrary *winscard() {
  static const WinscardLibrary *const table = load();
  return table;
}

}  // namespace emv::pcsc
