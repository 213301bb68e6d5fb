/*
 * Fills a WinscardLibrary table from entry-point names looked up through a caller's function, so
 * the Windows and Linux loaders share one list. Each address is cast to its slot's own function
 * type.
 */
#include "libs/pcsc/winscard_library.h"

namespace emv::pcsc {

namespace {

template <typename Function>
bool bind_entry(const WinscardLookup &lookup, const std::string &name, Function &slot) {
  slot = reinterpret_cast<Function>(lookup(name));
  return slot != nullptr;
}

}  // namespace

bool bind_winscard(WinscardLibrary &table, const WinscardLookup &lookup, const std::string &text_suffix) {
  // The chain stops at the first missing name and leaves the later slots as they were; on false,
  // both loaders hand out no table.
  return bind_entry(lookup, "SCardEstablishContext", table.establish_context) &&
         bind_entry(lookup, "SCardReleaseContext", table.release_context) &&
         bind_entry(lookup, "SCardListReaders" + text_suffix, table.list_readers) &&
         bind_entry(lookup, "SCardGetStatusChange" + text_suffix, table.get_status_change) &&
         bind_entry(lookup, "SCardConnect" + text_suffix, table.connect) &&
         bind_entry(lookup, "SCardDisconnect", table.disconnect) &&
         bind_entry(lookup, "SCardStatus" + text_suffix, table.status) &&
         bind_entry(lookup, "SCardTransmit", table.transmit);
}

}  // namespace emv::pcsc
