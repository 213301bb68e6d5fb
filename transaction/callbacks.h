// The terminal's half of the kernel's callback contract.
#pragma once

#include <cstdint>

#include "binding/emv_ker_api.h"
#include "platform/winapi.h"

struct CallbackRegistration {
  uint32_t index;
  const char *name;
  void *callback;
};

// In registration order: 1, 2, 3, 4, 5, 6, 7, 8, 11, 14.
extern const CallbackRegistration kCallbackTable[10];

extern uint8_t TransactionData[EMV_TR_DATA_LEN];

// Whether a callback answered EMV_CB_CANCELLED since the run began; the
// worker calls Callbacks_NewRun before each kernel run.
void Callbacks_NewRun();
BOOL Callbacks_CancelledInRun();

void EMV_KER_CALL emv_fAppSelected(uint32_t, uint32_t, uint32_t, uint32_t);
uint8_t EMV_KER_CALL emv_fSelLang(uint32_t, uint8_t *lang, uint32_t);
uint8_t EMV_KER_CALL emv_fSelApp(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint8_t EMV_KER_CALL emv_fAttGetTrData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint8_t EMV_KER_CALL emv_fGetTrData(uint32_t, uint8_t *tr_data);
uint8_t EMV_KER_CALL emv_fGetCryptPin(uint32_t, uint8_t *pin_block, uint8_t *pin_len, uint32_t);
uint8_t EMV_KER_CALL emv_fGetPin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint8_t EMV_KER_CALL emv_fHostSwop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *resp_len,
                      uint32_t resp_capacity, uint32_t, uint32_t *len8, uint32_t, uint32_t,
                      uint32_t *len11, uint32_t);
void EMV_KER_CALL emv_fViewPinRes(uint32_t, uint32_t);
uint8_t EMV_KER_CALL emv_fSelectAccount(uint32_t, uint32_t, uint32_t, uint32_t);
