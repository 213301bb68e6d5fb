/*
 * Carries vpcd messages over a TCP connection, each framed as a two-byte big-endian length
 * followed by the body. main connects once, then loops on wait, which polls with a timeout, and on
 * receive and send, which move whole frames through read_exact and write_all. After connecting,
 * each receive and each send sets TCP_QUICKACK again, and close may be called any number of times.
 */
#include "libs/vcard/vpcd_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emv::vcard {

namespace {

// The largest body a two-byte length can state; frame refuses longer ones.
constexpr size_t max_message = 0xFFFF;

void set_option(int socket, int option) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, option, &on, sizeof on);
}

}  // namespace

std::optional<Bytes> frame(std::span<const uint8_t> message) {
  if (message.size() > max_message) return std::nullopt;
  // e.g. a 300-byte message gets the prefix 01 2C.
  Bytes framed{static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size() & 0xFF)};
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

VpcdLink::~VpcdLink() { close(); }

bool VpcdLink::connect(const std::string &host, uint16_t port, std::string &error) {
  close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = "not an IPv4 address: " + host;
    return false;
  }
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    close();
    return false;
  }
  // Each APDU is one small request and one small answer: without these, the
  // delayed-ACK and Nagle timers add some 40 ms to every exchange.
  set_option(socket_, TCP_NODELAY);
  ack_quickly();
  return true;
}

void VpcdLink::close() {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
}

VpcdLink::Wait VpcdLink::wait(std::chrono::milliseconds timeout) {
  if (socket_ < 0) return Wait::Closed;
  pollfd ready{socket_, POLLIN, 0};
  const int n = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  // A poll interrupted by a signal counts as Idle so serve gets back to its stop check; a hang-up
  // alone reports Message, and the following read of zero bytes fails.
  if (n == 0 || (n < 0 && errno == EINTR)) return Wait::Idle;
  if (n < 0 || (ready.revents & (POLLERR | POLLNVAL))) return Wait::Closed;
  return Wait::Message;
}

std::optional<Bytes> VpcdLink::receive() {
  uint8_t length[2];
  if (!read_exact(length, sizeof length)) return std::nullopt;
  Bytes message(static_cast<size_t>(length[0]) << 8 | length[1]);
  if (!read_exact(message.data(), message.size())) return std::nullopt;
  // Linux clears the quick-ACK mode again after a while.
  ack_quickly();
  return message;
}

bool VpcdLink::send(std::span<const uint8_t> message) {
  auto framed = frame(message);
  if (!framed || !write_all(framed->data(), framed->size())) return false;
  // Sending data puts the link back into delayed ACKs, which would hold the
  // driver's next message when it writes its length and body apart.
  ack_quickly();
  return true;
}

bool VpcdLink::read_exact(uint8_t *to, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(socket_, to, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed mid-message, which fails like an error.
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool VpcdLink::write_all(const uint8_t *from, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(socket_, from, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void VpcdLink::ack_quickly() { set_option(socket_, TCP_QUICKACK); }

}  // namespace emv::vcard
