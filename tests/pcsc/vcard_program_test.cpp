// emv-vcard against a stand-in for the vpcd driver: the framing, the control
// messages, the pace of the exchanges and the ways the card comes out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "libs/card/profile.h"
#include "libs/emv/apdu.h"
#include "tests/pcsc/vcard_process.h"

namespace {

using emv::Bytes;
using Clock = std::chrono::steady_clock;

// The driver's end: listens on a free port and talks in length-framed
// messages, writing the length and the body apart as a driver may.
class FakeVpcd {
 public:
  // Binds port 0 on loopback so that the kernel picks a free port. getsockname then reads that
  // port back for the --port argument. The backlog is 1 because only one card connects.
  FakeVpcd() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
  }
  ~FakeVpcd() {
    if (card_ >= 0) close(card_);
    close(listener_);
  }

  uint16_t port() const { return port_; }

  // Polls first so that a card that never connects fails the test after the timeout instead of
  // blocking in accept.
  bool accept_card(std::chrono::milliseconds timeout) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    card_ = accept(listener_, nullptr, nullptr);
    return card_ >= 0;
  }

  // Sends a two-byte big-endian length, then the body, as two separate writes. For example, 300
  // bytes become 01 2C. An empty message sends 00 00 and a zero-length write, whose result of 0
  // still matches.
  void send(const Bytes &message) {
    const uint8_t length[2] = {static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
    ASSERT_EQ(write(card_, length, 2), 2);
    ASSERT_EQ(write(card_, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  }

  // A message from the card, or nothing when none began within timeout.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // The timeout covers only the start of a message. Once bytes are ready, read_exact blocks for
    // the rest.
    pollfd ready{card_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    uint8_t length[2];
    if (!read_exact(length, 2)) return std::nullopt;
    Bytes message(length[0] << 8 | length[1]);
    if (!read_exact(message.data(), message.size())) return std::nullopt;
    return message;
  }

  // Whether the card side closed the link within timeout.
  bool closed_within(std::chrono::milliseconds timeout) {
    // A readable socket whose read returns 0 is end of stream. If a byte arrives instead, it is
    // consumed and the link counts as open.
    pollfd ready{card_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    uint8_t byte;
    return read(card_, &byte, 1) == 0;
  }

 private:
  // A stream read may return fewer bytes than asked, so this loops. End of stream (0) or an error
  // (-1) fails.
  bool read_exact(uint8_t *to, size_t size) {
    while (size > 0) {
      const ssize_t n = read(card_, to, size);
      if (n <= 0) return false;
      to += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  // Stays -1 until accept_card succeeds; the destructor closes it only then.
  int card_ = -1;
  uint16_t port_ = 0;
};

using Vcard = pcsc_test::VcardProcess;

const Bytes select_pse = emv::select_by_name(Bytes{'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'}).encode();

// Returns the last two bytes as hex, or "" when the answer is shorter than a status word.
std::string status_word(const Bytes &response) {
  return response.size() < 2 ? "" : emv::to_hex(std::span(response).last(2));
}

TEST(VcardProgram, AnswersControlsAndApdusThenLeavesOnSigterm) {
  FakeVpcd vpcd;
  Vcard vcard({"--port", std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept_card(std::chrono::seconds(5)));
  // If power-on were answered, the next receive would get that answer instead of the ATR.
  vpcd.send({0x01});  // power on: no answer
  vpcd.send({0x04});
  EXPECT_EQ(vpcd.receive(), emv::card::default_profile().atr);
  vpcd.send(select_pse);
  auto response = vpcd.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(status_word(*response), "9000");
  // The SELECT must bring data ahead of its 9000, not a bare status word.
  EXPECT_GT(response->size(), 2u);

  vcard.signal(SIGTERM);
  EXPECT_TRUE(vpcd.closed_within(std::chrono::seconds(2)));
  EXPECT_EQ(vcard.exit_code(std::chrono::seconds(2)), 0);
}

// A command the card cannot parse still gets an answer: the driver blocks
// the slot until one comes.
TEST(VcardProgram, OneByteCommandIsAnsweredAndTheSlotGoesOn) {
  FakeVpcd vpcd;
  Vcard vcard({"--port", std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept_card(std::chrono::seconds(5)));
  // The card must answer 6700 both to a single byte that is not a control code and to an empty
  // message.
  vpcd.send({0x03});
  EXPECT_EQ(vpcd.receive(), (Bytes{0x67, 0x00}));
  vpcd.send({});
  EXPECT_EQ(vpcd.receive(), (Bytes{0x67, 0x00}));
  vpcd.send(select_pse);
  auto response = vpcd.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(status_word(*response), "9000");
}

TEST(VcardProgram, SigintAlsoTakesTheCardOut) {
  FakeVpcd vpcd;
  Vcard vcard({"--port", std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept_card(std::chrono::seconds(5)));
  vcard.signal(SIGINT);
  EXPECT_TRUE(vpcd.closed_within(std::chrono::seconds(2)));
  EXPECT_EQ(vcard.exit_code(std::chrono::seconds(2)), 0);
}

TEST(VcardProgram, RemoveAfterTakesTheCardOutOnTime) {
  FakeVpcd vpcd;
  Vcard vcard({"--port", std::to_string(vpcd.port()), "--remove-after", "0.5"});
  ASSERT_TRUE(vpcd.accept_card(std::chrono::seconds(5)));
  const auto inserted = Clock::now();
  // The card must still be in after 200 ms and out within 3 s. The bound of 400 ms rather than 500
  // ms leaves room for timer slack.
  EXPECT_FALSE(vpcd.closed_within(std::chrono::milliseconds(200)));
  EXPECT_TRUE(vpcd.closed_within(std::chrono::seconds(3)));
  EXPECT_GE(Clock::now() - inserted, std::chrono::milliseconds(400));
  EXPECT_EQ(vcard.exit_code(std::chrono::seconds(2)), 0);
}

// Without quick ACKs each exchange waits out the peer's delayed-ACK timer
// (some 40 ms): 50 exchanges would take two seconds.
TEST(VcardProgram, ExchangesDoNotWaitForDelayedAcks) {
  FakeVpcd vpcd;
  Vcard vcard({"--port", std::to_string(vpcd.port())});
  ASSERT_TRUE(vpcd.accept_card(std::chrono::seconds(5)));
  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    vpcd.send(select_pse);
    ASSERT_TRUE(vpcd.receive());
  }
  // At about 40 ms per delayed ACK, 50 exchanges would take 2 s, so 1 s separates the two.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(VcardProgram, RefusesBadArgumentsAndUnreadableProfiles) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
  };
  // Exit code 2 marks arguments that cannot be used; 70000 lies beyond the 16-bit port range. Exit
  // code 1 marks failures at run time, such as a profile that cannot be read or no driver on port
  // 1.
  const std::vector<Case> cases = {
      {"unknown option", {"--slot", "1"}, 2},
      {"port out of range", {"--port", "70000"}, 2},
      {"negative removal time", {"--remove-after", "-1"}, 2},
      {"option without value", {"--card"}, 2},
      {"missing profile", {"--card", "/nonexistent/card.json"}, 1},
      {"no driver listening", {"--port", "1"}, 1},
  };
  for (const auto &c : cases) {
    // exit_code gives -1 if the program is still running after 5 s. The destructor then stops it
    // when the iteration ends.
    Vcard vcard(c.args);
    EXPECT_EQ(vcard.exit_code(std::chrono::seconds(5)), c.exit_code) << c.name;
  }
}

}  // namespace
