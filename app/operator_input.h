// What the operator confirmed in the entry dialogs, read by the callbacks.
#pragma once

#include <cstdint>

struct OperatorInputRecord {
  uint8_t cryptPin[8];
  uint8_t amount[6];
};

extern OperatorInputRecord OperatorInput;
