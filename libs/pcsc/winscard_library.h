// The PC/SC client library, loaded at run time: a machine without it (or
// without the service) still runs the reader library on its virtual reader.
#pragma once

#include <winscard.h>

#include <functional>
#include <string>

namespace emv::pcsc {

struct WinscardLibrary {
  decltype(&::SCardEstablishContext) establish_context = nullptr;
  decltype(&::SCardReleaseContext) release_context = nullptr;
  decltype(&::SCardListReaders) list_readers = nullptr;
  decltype(&::SCardGetStatusChange) get_status_change = nullptr;
  decltype(&::SCardConnect) connect = nullptr;
  decltype(&::SCardDisconnect) disconnect = nullptr;
  decltype(&::SCardStatus) status = nullptr;
  decltype(&::SCardTransmit) transmit = nullptr;
};

// One entry point of the client library by name; nullptr when it is absent.
using WinscardLookup = std::function<void (*(const std::string &name))()>;
// Fills table through lookup; false when any entry point is missing. The
// functions that take text are asked for with text_suffix after their names:
// "A" for Windows' 8-bit forms, "" for pcsc-lite, which has only those.
bool bind_winscard(WinscardLibrary &table, const WinscardLookup &lookup, const std::string &text_suffix);

// The entry points of libpcsclite.so.1 from the system's library directories
// (never through an empty, relative or current-directory search path entry),
// or nullptr when it is missing or incomplete. Loaded once and kept for the
// life of the process.
const WinscardLibrary *winscard();

}  // namespace emv::pcsc
