// A smart-card reader reached through the PC/SC service. Thread-safe: the
// console opens and closes on one thread while another polls for the card and
// the kernel exchanges APDUs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <winscard.h>

#include "libs/emv/apdu.h"
#include "libs/pcsc/t0_exchange.h"

namespace emv::pcsc {

// The readers the service lists, in its order; empty when there is no
// client library, no service or no reader.
std::vector<std::string> list_readers();
// The first listed reader whose name contains fragment (any reader for an
// empty fragment).
std::optional<std::string> find_reader(std::string_view fragment);
// The first listed reader that holds a card, powered or not.
std::optional<std::string> find_reader_with_card();

class PcscReader {
 public:
  PcscReader() = default;
  PcscReader(const PcscReader &) = delete;
  PcscReader &operator=(const PcscReader &) = delete;
  ~PcscReader();

  // Binds to the named reader; false when the service is out of reach or
  // does not list it. Reopening starts afresh.
  bool open(std::string_view name);
  // Lets go of the card and the service.
  void close();
  bool is_open();

  // Whether a card is in the reader, asked without waiting. A card found is
  // connected (powered); a card gone is let go, so that the next one is new.
  bool card_present();
  // The connected card's ATR; nothing without a connected card.
  std::optional<Bytes> atr();
  // One whole command APDU for one whole response APDU; nothing when there
  // is no card, it was pulled out or the exchange failed.
  std::optional<Bytes> transmit(std::span<const uint8_t> command);

 private:
  bool reader_sees_card();
  // The ATR through the card handle; nothing when the handle is stale.
  std::optional<Bytes> card_atr();
  bool connect();
  void disconnect();
  void release_context();
  std::optional<Bytes> transmit_raw(std::span<const uint8_t> command);

  std::mutex mutex_;
  std::string name_;
  std::optional<SCARDCONTEXT> context_;
  std::optional<SCARDHANDLE> card_;
  Protocol protocol_ = Protocol::T1;
};

}  // namespace emv::pcsc
