/* A faulty kernel: it takes the amount and reports an online approval
 * without ever asking for the PIN or talking to the card. */
#include <emv_ker_api.h>
#include <stddef.h>

static emv_fGetTrData_t get_tr_data;

uint32_t EMV_KER_CALL emv_kernelInit(uint32_t reserved) { return reserved == 0 ? 1 : 0; }
uint32_t EMV_KER_CALL emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback) {
  (void)kernel;
  if (index == EMV_CB_GET_TR_DATA) get_tr_data = (emv_fGetTrData_t)callback;
  return 0;
}
uint32_t EMV_KER_CALL emv_kernelUnInit(uint32_t *kernel) {
  *kernel = 0;
  return 0;
}
uint32_t EMV_KER_CALL emv_kernel_run(uint32_t kernel, uint32_t reserved, uint8_t reserved8, char *setup_buf, uint32_t *setup_len,
                        uint32_t setup_capacity) {
  (void)kernel, (void)reserved, (void)reserved8, (void)setup_buf, (void)setup_len, (void)setup_capacity;
  uint8_t tr_data[EMV_TR_DATA_LEN];
  if (get_tr_data == NULL || get_tr_data(EMV_TR_DATA_LEN, tr_data) == EMV_CB_CANCELLED) return 0x03;
  return 0x10;
}
uint32_t EMV_KER_CALL emv_kernelGetCardData(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max) {
  (void)tag, (void)buf, (void)len, (void)max;
  return 3;
}
