// Optional trace of a run: with EMV_KERNEL_TRACE=FILE every exchange and
// step is appended to FILE as "C-APDU: <hex>", "R-APDU: <hex>" and
// "STEP: <name>" lines.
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

 private:
  void line(std::string_view prefix, std::string_view text);
  std::FILE *file_ = nullptr;
};

}  // namespace emv::kernel
