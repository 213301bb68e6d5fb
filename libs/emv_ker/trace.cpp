/*
 * Appends a run's trace to a file named by an environment variable. It writes one prefixed line
 * per command, response, step or data object, with bytes as hex. Every public method goes through
 * line(), which does nothing when no file is open, so a failed or absent open only silences the
 * trace.
 */
#include "libs/emv_ker/trace.h"

#include <cstdlib>

namespace emv::kernel {

Trace Trace::from_environment() {
  const char *path = std::getenv("EMV_KERNEL_TRACE");
  if (!path || !*path) return Trace();
  return Trace(path);
}

Trace::Trace(const std::string &path) : file_(std::fopen(path.c_str(), "a")) {}

// The source gives up its file so that only one destructor closes it.
Trace::Trace(Trace &&other) noexcept : file_(other.file_) { other.file_ = nullptr; }

Trace::~Trace() {
  if (file_) std::fclose(file_);
}

void Trace::command(std::span<const uint8_t> capdu) { line("C-APDU: ", to_hex(capdu)); }
void Trace::response(std::span<const uint8_t> rapdu) { line("R-APDU: ", to_hex(rapdu)); }
void Trace::step(std::string_view name) { line("STEP: ", name); }
void Trace::data(uint32_t tag, std::span<const uint8_t> value) {
  line("DATA: ", to_hex(tlv_encode_tag(tag)) + " " + to_hex(value));
}

void Trace::line(std::string_view prefix, std::string_view text) {
  if (!file_) return;
  std::fprintf(file_, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(text.size()),
               text.data());
  // Flushed per line so the trace survives a console that is killed mid-run.
  std::fflush(file_);
}

}  // namespace emv::kernel
