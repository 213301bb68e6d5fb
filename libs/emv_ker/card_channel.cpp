/*
 * Sends a command and collects the whole answer. A 6Cxx status resends the command once with Le
 * set to SW2, and each 61xx status triggers a GET RESPONSE for SW2 bytes whose data is appended.
 */
#include "libs/emv_ker/card_channel.h"

namespace emv::kernel {
namespace {

// A card that keeps answering 61xx would otherwise hold the kernel forever.
constexpr int kMaxGetResponses = 16;
constexpr size_t kMaxResponseData = 4096;

CommandApdu get_response(uint8_t length) {
  CommandApdu command;
  command.cla = 0x00;
  command.ins = 0xC0;
  command.le = length;
  return command;
}

}  // namespace

// False when the transport fails or the answer does not decode.
bool CardChannel::exchange_once(const CommandApdu &command, ResponseApdu &response) {
  Bytes capdu = command.encode();
  trace_.command(capdu);
  Bytes rapdu;
  if (!transport_.exchange(capdu, rapdu)) return false;
  trace_.response(rapdu);
  return ResponseApdu::decode(rapdu, response);
}

bool CardChannel::transmit(const CommandApdu &command, CardReply &reply) {
  ResponseApdu response;
  if (!exchange_once(command, response)) return false;
  if (response.sw1() == 0x6C) {
    CommandApdu again = command;
    again.le = response.sw2();
    if (!exchange_once(again, response)) return false;
  }
  reply.data = response.data;
  for (int i = 0; response.sw1() == 0x61 && i < kMaxGetResponses; ++i) {
    if (!exchange_once(get_response(response.sw2()), response)) return false;
    // Appended data may not exceed 4096 bytes in total; more fails the exchange.
    if (reply.data.size() + response.data.size() > kMaxResponseData) return false;
    reply.data.insert(reply.data.end(), response.data.begin(), response.data.end());
  }
  reply.sw = response.sw;
  // Still 61xx after 16 GET RESPONSEs counts as failure.
  return response.sw1() != 0x61;
}

}  // namespace emv::kernel
