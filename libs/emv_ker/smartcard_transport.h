// The card through the reader library (libSmartCard.so): its Atr and
// SendApduOut exports.
#pragma once

#include <memory>
#include <string>

#include "binding/smartcard_api.h"
#include "libs/emv_ker/transport.h"

namespace emv::kernel {

class SmartCardLibTransport : public CardTransport {
 public:
  // Binds the reader library; nullptr with a reason when it cannot be found
  // or lacks the exports.
  static std::unique_ptr<SmartCardLibTransport> open(std::string &error);
  ~SmartCardLibTransport() override;

  bool power_on(Bytes &atr) override;
  bool exchange(const Bytes &capdu, Bytes &rapdu) override;

 private:
  SmartCardLibTransport(void *library, Atr_t atr, SendApduOut_t send);
  void *library_;
  Atr_t atr_;
  SendApduOut_t send_;
};

}  // namespace emv::kernel
