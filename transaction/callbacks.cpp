#include "transaction/callbacks.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/operator_input.h"
#include "binding/binding.h"
#include "common/hex.h"
#include "common/log.h"
#include "common/run_control.h"
#include "transaction/transaction.h"

uint8_t TransactionData[EMV_TR_DATA_LEN];

// What a callback that waits for the operator returns when the wait was
// cancelled by shut-down instead of confirmed: nothing was written to the
// kernel's buffers.
static const uint8_t kCallbackCancelled = EMV_CB_CANCELLED;

// The tags whose values the online request would carry (read, then unused).
static const char kRequestTagList[] =
    "9F269F279F109F379F36959A9C9F025F2A829F1A9F039F334F9F089F349F359F1E9F53849F099F41CB";
// The host's answer to every online request, 16 bytes once decoded: issuer
// authentication data (91, 10 bytes) and the response code "00" (8A). The
// constant once written for this answer, 302C630147AE72DE943062084E678723,
// decodes to no TLV at all, so a kernel could read no response code from it.
static const char kIssuerResponse[] = "910A993680ED37FC095330308A023030";

// Takes only a function of exactly the contract's type, calling convention
// included: a callback that cleans the stack differently from what the
// kernel expects would corrupt it on the first call.
template <typename ContractType>
static void *Contract_Callback(ContractType callback) {
  return reinterpret_cast<void *>(callback);
}

#define CALLBACK_ROW(index, function) {index, #function, Contract_Callback<function##_t>(&function)}

const CallbackRegistration kCallbackTable[10] = {
    CALLBACK_ROW(EMV_CB_APP_SELECTED, emv_fAppSelected),
    CALLBACK_ROW(EMV_CB_SEL_LANG, emv_fSelLang),
    CALLBACK_ROW(EMV_CB_SEL_APP, emv_fSelApp),
    CALLBACK_ROW(EMV_CB_ATT_GET_TR_DATA, emv_fAttGetTrData),
    CALLBACK_ROW(EMV_CB_GET_TR_DATA, emv_fGetTrData),
    CALLBACK_ROW(EMV_CB_GET_CRYPT_PIN, emv_fGetCryptPin),
    CALLBACK_ROW(EMV_CB_GET_PIN, emv_fGetPin),
    CALLBACK_ROW(EMV_CB_HOST_SWOP, emv_fHostSwop),
    CALLBACK_ROW(EMV_CB_VIEW_PIN_RES, emv_fViewPinRes),
    CALLBACK_ROW(EMV_CB_SELECT_ACCOUNT, emv_fSelectAccount),
};

// Set by every callback of the current run that answered EMV_CB_CANCELLED.
// Atomic: a kernel may call back on a thread of its own.
static std::atomic<bool> cancelled_in_run;

void Callbacks_NewRun() {
  cancelled_in_run = false;
}

BOOL Callbacks_CancelledInRun() {
  return cancelled_in_run ? TRUE : FALSE;
}

static uint8_t Answer_Cancelled() {
  cancelled_in_run = true;
  return kCallbackCancelled;
}

// Once closing has asked the run to stop, no callback gives the kernel what
// it asks for, the host's answer included: a transaction stopped after the
// PIN must end as an abort, not be approved on the way out.
static bool Cancelled_ForClose(const char *callback) {
  if (!RunControl_StopRequested()) return false;
  char line[128];
  snprintf(line, sizeof line, "\r\n%s cancelled: the console is closing.", callback);
  Print_Log(line);
  return true;
}

// TRUE once the operator has confirmed (event set); FALSE when shut-down
// asked the run to stop, before or during the wait, or there is no run to
// confirm for. An entry confirmed earlier does not outweigh a stop.
static BOOL Wait_OperatorConfirmation(HANDLE event) {
  if (event == nullptr || RunControl_StopRequested()) return FALSE;
  if (hEvent_StopRun == nullptr) return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0;
  HANDLE handles[2] = {event, hEvent_StopRun};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void EMV_KER_CALL emv_fAppSelected(uint32_t, uint32_t, uint32_t, uint32_t) {
  Print_Log("\r\nemv_fAppSelected()...");
}

uint8_t EMV_KER_CALL emv_fSelLang(uint32_t, uint8_t *lang, uint32_t) {
  Print_Log("\r\nemv_fSelLang...");
  if (Cancelled_ForClose("emv_fSelLang")) return Answer_Cancelled();
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}

uint8_t EMV_KER_CALL emv_fSelApp(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  Print_Log("\r\nemv_fSelApp...");
  return Cancelled_ForClose("emv_fSelApp") ? Answer_Cancelled() : 0;
}

uint8_t EMV_KER_CALL emv_fAttGetTrData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  Print_Log("\r\nemv_fAttGetTrData...");
  return Cancelled_ForClose("emv_fAttGetTrData") ? Answer_Cancelled() : 0;
}

static void Log_Pan() {
  if (EmvKernelProcs.emv_kernelGetCardData == nullptr) return;
  uint8_t pan[10] = {};
  uint32_t tag_len = 0;
  if (EmvKernelProcs.emv_kernelGetCardData(0x5A, pan, &tag_len, sizeof pan) != 0) return;
  // A kernel that reports more than it was allowed to write is not believed.
  if (tag_len > sizeof pan) tag_len = sizeof pan;
  char span[100] = {};
  Bin_To_Hex(pan, span, tag_len);
  char buf[256];
  snprintf(buf, sizeof buf, "\r\nPAN = %s", span);
  Print_Log(buf);
}

uint8_t EMV_KER_CALL emv_fGetTrData(uint32_t, uint8_t *tr_data) {
  Print_Log("\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount...");
  if (!Wait_OperatorConfirmation(hEvent_GetAmount)) {
    Print_Log("\r\nemv_fGetTrData() wait of hEvent_GetAmount cancelled: no amount given.");
    return Answer_Cancelled();
  }
  Print_Log("\r\nemv_fGetTrData() End wait hEvent_GetAmount...");
  Log_Pan();
  TransactionData[0] = 0x00;  // transaction type
  TransactionData[2] = 0x08;  // currency 0840
  TransactionData[3] = 0x40;
  memcpy(TransactionData + 4, OperatorInput.amount, sizeof OperatorInput.amount);
  memcpy(tr_data, TransactionData, EMV_TR_DATA_LEN);
  return 0;
}

uint8_t EMV_KER_CALL emv_fGetCryptPin(uint32_t, uint8_t *pin_block, uint8_t *pin_len, uint32_t) {
  Print_Log("\r\nemv_fGetCryptPin() Start waiting of hEvent_GetCryptPin...");
  if (!Wait_OperatorConfirmation(hEvent_GetCryptPin)) {
    Print_Log("\r\nemv_fGetCryptPin() wait of hEvent_GetCryptPin cancelled: no PIN given.");
    return Answer_Cancelled();
  }
  Print_Log("\r\nemv_fGetCryptPin() End wait hEvent_GetCryptPin...");
  memcpy(pin_block, OperatorInput.cryptPin, EMV_PIN_BLOCK_LEN);
  *pin_len = EMV_PIN_BLOCK_LEN;
  Print_Log("\r\nemv_fGetCryptPin...");
  return 0;
}

uint8_t EMV_KER_CALL emv_fGetPin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  Print_Log("\r\nemv_fGetPin...");
  return Cancelled_ForClose("emv_fGetPin") ? Answer_Cancelled() : 0;
}

// Asks the kernel for the data an online request would carry; the terminal
// plays the host itself, so the answers are not used.
static void Read_OnlineRequestData() {
  if (EmvKernelProcs.emv_GetTLVBufByDOL != nullptr) {
    uint8_t dol[sizeof kRequestTagList / 2];
    uint32_t dol_len = static_cast<uint32_t>(strlen(kRequestTagList) / 2);
    Hex_To_Bin(kRequestTagList, dol, dol_len);
    uint8_t out[256];
    uint32_t out_len = 0;
    EmvKernelProcs.emv_GetTLVBufByDOL(0, dol, dol_len, out, &out_len, sizeof out);
  }
  if (EmvKernelProcs.emv_kernelGetCardData != nullptr) {
    uint8_t tag9F26[24];
    uint32_t tag9F26Size = 0;
    EmvKernelProcs.emv_kernelGetCardData(0x9F26, tag9F26, &tag9F26Size, sizeof tag9F26);
    uint8_t tagCB[6];
    uint32_t tagCBSize = 0;
    EmvKernelProcs.emv_kernelGetCardData(0xCB, tagCB, &tagCBSize, sizeof tagCB);
  }
}

uint8_t EMV_KER_CALL emv_fHostSwop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *resp_len,
                      uint32_t resp_capacity, uint32_t, uint32_t *len8, uint32_t, uint32_t,
                      uint32_t *len11, uint32_t) {
  *len8 = 0;
  *len11 = 0;
  if (Cancelled_ForClose("emv_fHostSwop")) return Answer_Cancelled();
  Read_OnlineRequestData();
  uint32_t count = static_cast<uint32_t>(strlen(kIssuerResponse) / 2);
  // The whole response or nothing: a buffer that holds exactly it is enough.
  if (resp_capacity >= count) {
    Hex_To_Bin(kIssuerResponse, resp, count);
    *resp_len = count;
  }
  Print_Log("\r\nemv_fHostSwop...");
  return 0;
}

void EMV_KER_CALL emv_fViewPinRes(uint32_t, uint32_t) {
  Print_Log("emv_fViewPinRes");
}

uint8_t EMV_KER_CALL emv_fSelectAccount(uint32_t, uint32_t, uint32_t, uint32_t) {
  Print_Log("\r\nemv_fSelectAccount...");
  return Cancelled_ForClose("emv_fSelectAccount") ? Answer_Cancelled() : 0;
}
