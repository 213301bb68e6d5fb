/*
 * Wraps the reader library as a CardTransport. open binds the library and looks up its Atr and
 * SendApduOut exports; only when both are found is an object made, and that object owns the
 * library reference until its destructor closes it. power_on and exchange call the exports with
 * fixed stack buffers and fail on a nonzero low byte of the result or a length larger than the
 * buffer.
 */
#include "libs/emv_ker/smartcard_transport.h"

#include "libs/emv_ker/reader_library.h"

namespace emv::kernel {

std::unique_ptr<SmartCardLibTransport> SmartCardLibTransport::open(std::string &error) {
  void *library = reader_library::open();
  if (!library) {
    error = std::string("reader library ") + reader_library::kName + " not found";
    return nullptr;
  }
  auto atr = reinterpret_cast<Atr_t>(reader_library::symbol(library, "Atr"));
  auto send = reinterpret_cast<SendApduOut_t>(reader_library::symbol(library, "SendApduOut"));
  // If either export is missing, the reference is released here, so a failed open leaves nothing
  // loaded on the kernel's behalf.
  if (!atr || !send) {
    reader_library::close(library);
    error = "reader library lacks Atr or SendApduOut";
    return nullptr;
  }
  return std::unique_ptr<SmartCardLibTransport>(new SmartCardLibTransport(library, atr, send));
}

SmartCardLibTransport::SmartCardLibTransport(void *library, Atr_t atr, SendApduOut_t send)
    : library_(library), atr_(atr), send_(send) {}

SmartCardLibTransport::~SmartCardLibTransport() { reader_library::close(library_); }

bool SmartCardLibTransport::power_on(Bytes &atr) {
  uint8_t buffer[64] = {};
  uint32_t length = 0;
  // The length is checked after the call, so a reported length over 64 fails instead of reading
  // past the buffer.
  if ((atr_(buffer, &length, sizeof buffer) & 0xFF) != 0 || length > sizeof buffer) return false;
  atr.assign(buffer, buffer + length);
  return true;
}

bool SmartCardLibTransport::exchange(const Bytes &capdu, Bytes &rapdu) {
  uint8_t buffer[SMARTCARD_BUFFER_SIZE];
  // The length is passed in as the buffer's capacity and comes back as the number of bytes
  // written.
  uint32_t length = sizeof buffer;
  if ((send_(capdu.data(), static_cast<uint32_t>(capdu.size()), buffer, &length) & 0xFF) != 0) return false;
  // A library that claims more than the buffer holds is not to be trusted.
  if (length > sizeof buffer) return false;
  rapdu.assign(buffer, buffer + length);
  return true;
}

}  // namespace emv::kernel
