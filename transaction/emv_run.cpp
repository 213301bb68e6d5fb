#include <cstdio>
#include <cstring>

#include "binding/binding.h"
#include "common/hex.h"
#include "common/log.h"
#include "common/run_control.h"
#include "reader/reader_session.h"
#include "transaction/callbacks.h"
#include "transaction/transaction.h"

char emv_setup_buf[512];
uint32_t emv_setup_len;

static const char *const kResultLegend[] = {
    "\r\nEMV result can be:",
    "\r\n\tAC1:                       ",
    "\r\n\t  0x00 - approved          ",
    "\r\n\t  0x01 - force accept      ",
    "\r\n\t  0x02 - decline           ",
    "\r\n\t  0x03 - abort             ",
    "\r\n\t  0x04 - capture           ",
    "\r\n\t  0x05 - decline & advice  ",
    "\r\n\tAC2:                       ",
    "\r\n\t  0x10 - approved          ",
    "\r\n\t  0x11 - force accept      ",
    "\r\n\t  0x12 - decline           ",
    "\r\n\t  0x13 - reversal          ",
    "\r\n\t  0x14 - abort + reversal  ",
    "\r\n\t  0x15 - capture           ",
    "\r\n\t  0x16 - capture & reversal",
    "\r\n\t  0x17 - approved     + advice",
    "\r\n\t  0x18 - force accept + advice",
    "\r\n\t  0x19 - decline      + advice",
    "\r\n\tOther:                     ",
    "\r\n\t  0x55 - NotAccepted       ",
    "\r\n\t  0x66 - Card Error.       ",
};

static void Log_ResultLegend() {
  for (const char *line : kResultLegend) Print_Log(line);
}

// Logs one data object of the finished transaction as hex text; an object
// the kernel does not deliver is left out.
static void Log_CardDataItem(uint32_t tag, uint32_t capacity, const char *label) {
  uint8_t value[6];  // the largest item read back, the amount
  uint32_t tag_len = 0;
  if (EmvKernelProcs.emv_kernelGetCardData(tag, value, &tag_len, capacity) != 0) return;
  // A kernel that reports more than it was allowed to write is not believed.
  if (tag_len > capacity) tag_len = capacity;
  char sdata[100] = {};
  Bin_To_Hex(value, sdata, tag_len);
  char buf[256];
  snprintf(buf, sizeof buf, "\r\n%s = %s", label, sdata);
  Print_Log(buf);
}

static void Log_TransactionData() {
  if (EmvKernelProcs.emv_kernelGetCardData == nullptr) {
    Print_Log("\r\nERROR! emv_kernelGetCardData is not bound: no transaction data.");
    return;
  }
  Log_CardDataItem(0x9C, 1, "Transaction Type");
  Log_CardDataItem(0x9F02, 6, "Amount");
  Log_CardDataItem(0x5F2A, 2, "Currency");
}

static uint8_t Run_Kernel() {
  char emv_setup_file[256] = "test_ttype14.cfg";
  memcpy(emv_setup_buf, emv_setup_file, strlen(emv_setup_file) + 1);
  emv_setup_len = static_cast<uint32_t>(strlen(emv_setup_file));
  Callbacks_NewRun();
  uint32_t result = EmvKernelProcs.emv_kernel_run(hEmvKernel, 0, 0, emv_setup_buf, &emv_setup_len,
                                                  sizeof emv_setup_buf);
  return static_cast<uint8_t>(result);  // only the low byte is the result code
}

// Approved or force-accepted, at either GENERATE AC, with advice or without.
static bool Is_Approval(uint8_t result) {
  switch (result) {
    case 0x00: case 0x01: case 0x10: case 0x11: case 0x17: case 0x18:
      return true;
  }
  return false;
}

// The result is the kernel's and is reported as it is; what a stop asked
// for during the run made of it is said beside it.
static void Log_StopOutcome(uint8_t result) {
  if (!Is_Approval(result)) return;
  if (Callbacks_CancelledInRun())
    Print_Log("\r\nERROR! The kernel reports an approval after a callback answered EMV_CB_CANCELLED: "
              "it has broken its contract (abort, never approve).");
  else if (RunControl_StopRequested())
    Print_Log("\r\nClosing: the stop came after the kernel's last callback; the card completed the transaction.");
}

static void Run_AndReport() {
  if (EmvKernelProcs.emv_kernel_run == nullptr) {
    Print_Log("\r\nERROR! emv_kernel_run is not bound: no transaction.");
    return;
  }
  uint8_t result = Run_Kernel();
  char buf[256];
  snprintf(buf, sizeof buf, "\r\nEMV result = %d", result);
  Print_Log(buf);
  Log_StopOutcome(result);
  Log_ResultLegend();
  Log_TransactionData();
}

int Start_EmvExamle() {
  Print_Log("\r\nPlease insert card\r\n");
  if (Wait_Card() != 0) return 1;
  Print_Log("\r\nStart EMV Transaction...\r\n");
  Run_AndReport();
  Release_Card();
  return 1;
}
