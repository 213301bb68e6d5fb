// A PC/SC reader behind the reader interface of the library: a smart-card
// reader only, whose card comes and goes by hand.
#pragma once

#include "libs/pcsc/pcsc_reader.h"
#include "libs/smartcard/reader.h"

namespace emv::smartcard {

class PcscCardReader final : public Reader {
 public:
  Status open(std::string_view name, std::string_view port) override;
  void close() override;
  Presence check_connect() override;
  void eject() override;
  bool card_out() override;
  bool is_open() override;
  Status atr(Bytes &out) override;
  Status transmit(std::span<const uint8_t> command, Bytes &response) override;
  Status stripe(Bytes &out) override;
  Status track(int number, std::string &out) override;

 private:
  pcsc::PcscReader reader_;
};

}  // namespace emv::smartcard
