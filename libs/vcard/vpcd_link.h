// The TCP link to the vpcd reader driver of the PC/SC service: every message
// both ways is framed by its length in two bytes, most significant first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/emv/apdu.h"

namespace emv::vcard {

inline constexpr uint16_t default_vpcd_port = 35963;

class VpcdLink {
 public:
  VpcdLink() = default;
  VpcdLink(const VpcdLink &) = delete;
  VpcdLink &operator=(const VpcdLink &) = delete;
  ~VpcdLink();

  // Connecting inserts the card into the reader; error names the failure.
  bool connect(const std::string &host, uint16_t port, std::string &error);
  // Closing takes the card out.
  void close();

  enum class Wait { Message, Idle, Closed };
  // Waits up to timeout for a message to begin; a signal ends the wait early
  // as Idle.
  Wait wait(std::chrono::milliseconds timeout);
  // One whole message; nothing when the driver closed the link or it broke.
  std::optional<Bytes> receive();
  bool send(std::span<const uint8_t> message);

 private:
  bool read_exact(uint8_t *to, size_t size);
  bool write_all(const uint8_t *from, size_t size);
  void ack_quickly();

  int socket_ = -1;
};

// A frame: the length in two bytes, then the message. Nothing when the
// message does not fit the 16-bit length.
std::optional<Bytes> frame(std::span<const uint8_t> message);

}  // namespace emv::vcard
