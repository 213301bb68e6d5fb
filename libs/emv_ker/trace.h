// Optional trace of a run: with EMV_KERNEL_TRACE=FILE every exchange and
// step is appended to FILE as "C-APDU: <hex>", "R-APDU: <hex>" and
// "STEP: <name>" lines, and data objects as "DATA: <tag> <hex value>".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "libs/emv/tlv.h"

namespace emv::kernel {

class Trace {
 public:
  // Opens the file named by EMV_KERNEL_TRACE, if set.
  static Trace from_environment();
  explicit Trace(const std::string &path);
  Trace() = default;
  ~Trace();
  Trace(Trace &&other) noexcept;
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  void command(std::span<const uint8_t> capdu);
  void response(std::span<const uint8_t> rapdu);
  void step(std::string_view name);
  void data(uint32_t tag, std::span<const uint8_t> value);

 private:
  void line(std::string_view prefix, std::string_view text);
  std::FILE *file_ = nullptr;
};

}  // namespace emv::kernel
