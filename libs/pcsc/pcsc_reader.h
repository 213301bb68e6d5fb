// A smart-card reader reached through the PC/SC service. Thread-safe: the
// console opens and closes on one thread while another polls for the card and
// the kernel exchanges APDUs. No call waits for the service longer than a
// bound (see service_calls.h), whatever the service does, and close() ends
// the waits of other threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/emv/apdu.h"
#include "libs/pcsc/service_calls.h"

namespace emv::pcsc {

// The readers the service lists, in its order; empty when there is no
// client library, no service, no reader, or the service does not answer.
std::vector<std::string> list_readers();
// The first listed reader whose name contains fragment (any reader for an
// empty fragment).
std::optional<std::string> find_reader(std::string_view fragment);
// The first listed reader that holds a card, powered or not.
std::optional<std::string> find_reader_with_card();

// What a presence poll finds.
enum class Presence {
  absent,        // no card, or the service cannot tell
  present,       // a card is in: the one the last poll saw, if it saw one
  another_card,  // the card the last poll saw was taken out and another is in
};

class PcscReader {
 public:
  PcscReader() = default;
  PcscReader(const PcscReader &) = delete;
  PcscReader &operator=(const PcscReader &) = delete;
  ~PcscReader();

  // Binds to the named reader; false when the service is out of reach or
  // does not list it. Reopening starts afresh.
  bool open(std::string_view name);
  // Lets go of the card and the service, without waiting for either.
  void close();
  bool is_open();

  // Whether a card is in the reader, asked without waiting for one. A card
  // found is connected (powered); a card gone is let go, so that the next
  // one is new. A lost service or reader is looked for again at each poll.
  Presence card_present();
  // The connected card's ATR; nothing without a connected card.
  std::optional<Bytes> atr();
  // One whole command APDU for one whole response APDU; nothing when there
  // is no card, it was pulled out or the exchange failed.
  std::optional<Bytes> transmit(std::span<const uint8_t> command);

 private:
  class Connection;

  template <typename Result, typename Call>
  std::optional<Result> on_connection(std::chrono::milliseconds timeout, Call call);

  // First, so that the calls' thread outlives the connection's last call.
  const std::shared_ptr<ServiceCalls> calls_ = service_calls();
  std::mutex mutex_;    // guards connection_ only: never held while waiting
  std::shared_ptr<Connection> connection_;
};

}  // namespace emv::pcsc
