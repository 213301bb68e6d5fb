// One command to the card and its whole answer: chained 61xx answers are
// collected with GET RESPONSE, a 6Cxx answer is repeated with the right Le,
// and each exchange goes to the trace.
#pragma once

#include "libs/emv/apdu.h"
#include "libs/emv_ker/trace.h"
#include "libs/emv_ker/transport.h"

namespace emv::kernel {

struct CardReply {
  Bytes data;
  uint16_t sw = 0;
  bool ok() const { return sw == 0x9000; }
};

class CardChannel {
 public:
  CardChannel(CardTransport &transport, Trace &trace) : transport_(transport), trace_(trace) {}
  // false when the card cannot be reached or answers with no status word.
  bool transmit(const CommandApdu &command, CardReply &reply);

 private:
  bool exchange_once(const CommandApdu &command, ResponseApdu &response);
  CardTransport &transport_;
  Trace &trace_;
};

}  // namespace emv::kernel
