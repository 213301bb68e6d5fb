#include <atomic>

#include "libs/smartcard/pcsc_card_reader.h"
#include "libs/smartcard/reader.h"
#include "libs/smartcard/reader_state.h"

namespace emv::smartcard {

namespace {

PcscCardReader &pcsc_reader() {
  static PcscCardReader reader;
  return reader;
}

// Switched only by OpenReader, on the console's user-interface thread, while
// the worker thread may be polling: hence atomic.
std::atomic<Reader *> &active_reader() {
  static std::atomic<Reader *> reader{&virtual_reader()};
  return reader;
}

}  // namespace

Reader &the_reader() { return *active_reader().load(); }

Reader &use_reader_for(std::string_view name, std::string_view port) {
  const bool built_in = !port.empty() || name == reader_name;
  Reader &chosen = built_in ? static_cast<Reader &>(virtual_reader()) : pcsc_reader();
  Reader *previous = active_reader().exchange(&chosen);
  if (previous != &chosen) previous->close();
  return chosen;
}

}  // namespace emv::smartcard
