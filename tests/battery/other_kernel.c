/* A kernel library of someone else's making, built only against the
 * installed contract: it asks for the amount and the PIN, ends on a
 * cancelled wait as the contract says, and otherwise accepts no card. It
 * talks to itself on standard error in bytes no report may choke on. */
#include <emv_ker_api.h>
#include <stddef.h>
#include <stdio.h>

/* Callback slots filled by emv_kernel_registry and read by emv_kernel_run, so registration has to
   come before a run; a slot that was never registered stays null because the array is static. */
static void *callbacks[EMV_CB_MAX_INDEX + 1];

/* Starts only when reserved is 0 and then hands back 1 as the kernel handle; any other value gives
   0. */
uint32_t EMV_KER_CALL emv_kernelInit(uint32_t reserved) { return reserved == 0 ? 1 : 0; }

uint32_t EMV_KER_CALL emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback) {
  /* Only handle 1 is accepted, and an index above EMV_CB_MAX_INDEX is refused with 1 before it
     could be written; registering the same index twice keeps the later callback. */
  if (kernel != 1 || index > EMV_CB_MAX_INDEX) return 1;
  callbacks[index] = callback;
  return 0;
}

uint32_t EMV_KER_CALL emv_kernelUnInit(uint32_t *kernel) {
  *kernel = 0;
  return 0;
}

uint32_t EMV_KER_CALL emv_kernel_run(uint32_t kernel, uint32_t reserved, uint8_t reserved8, char *setup_buf, uint32_t *setup_len,
                        uint32_t setup_capacity) {
  (void)kernel, (void)reserved, (void)reserved8, (void)setup_buf, (void)setup_len, (void)setup_capacity;
  /* Both callbacks come from the table filled at registration; a slot never registered reads as
     null and ends the run with 0x03. */
  emv_fGetTrData_t get_tr_data = (emv_fGetTrData_t)callbacks[EMV_CB_GET_TR_DATA];
  emv_fGetCryptPin_t get_crypt_pin = (emv_fGetCryptPin_t)callbacks[EMV_CB_GET_CRYPT_PIN];
  uint8_t tr_data[EMV_TR_DATA_LEN], pin_block[EMV_PIN_BLOCK_LEN], pin_len = 0;
  fputs("other kernel: \x01\x1b[31m\xff\xfe\x80 <&\"'> ]]> \xc3\x28\n", stderr);
  /* The PIN is asked for only after the transaction data has been given; a missing callback or
     EMV_CB_CANCELLED from this one ends the run here with 0x03. */
  if (get_tr_data == NULL || get_tr_data(EMV_TR_DATA_LEN, tr_data) == EMV_CB_CANCELLED) return 0x03;
  if (get_crypt_pin == NULL || get_crypt_pin(0, pin_block, &pin_len, EMV_PIN_BLOCK_LEN) == EMV_CB_CANCELLED) return 0x03;
  /* Reached only when both callbacks exist and neither answered EMV_CB_CANCELLED. */
  return 0x55;
}

/* Nothing to give back. */
uint32_t EMV_KER_CALL emv_kernelGetCardData(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max) {
  (void)tag, (void)buf, (void)len, (void)max;
  /* buf and len are left as the caller passed them, so no data length is ever written. */
  return 3;
}
/* Setting data is refused with 1 for every tag and value. */
uint32_t EMV_KER_CALL emv_kernelSetCardData(uint32_t tag, const uint8_t *value, uint32_t len) {
  (void)tag, (void)value, (void)len;
  return 1;
}
uint32_t EMV_KER_CALL emv_kernelSetBerTlvData(const uint8_t *tlv, uint32_t len) {
  (void)tlv, (void)len;
  return 1;
}
uint32_t EMV_KER_CALL emv_kernelGetCamData(uint8_t *buf, uint32_t *len, uint32_t max) {
  (void)buf, (void)len, (void)max;
  return 3;
}
uint32_t EMV_KER_CALL emv_kernelGetErrData(char *buf, uint32_t max) {
  /* Writes an empty string when there is room, so a caller reading buf finds no error text; a null
     buffer or a zero max is accepted and still returns 0. */
  if (buf != NULL && max > 0) buf[0] = '\0';
  return 0;
}
uint32_t EMV_KER_CALL emv_kernelClearData(void) { return 0; }
uint32_t EMV_KER_CALL emv_kernelGetDataByTag(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max) {
  (void)tag, (void)buf, (void)len, (void)max;
  return 3;
}
/* Unlike the CDOL variant, this one reports success with an empty result by writing 0 through
   out_len, which must not be null. */
uint32_t EMV_KER_CALL emv_GetTLVBufByDOL(uint32_t reserved, const uint8_t *dol, uint32_t dol_len, uint8_t *out, uint32_t *out_len,
                            uint32_t out_capacity) {
  (void)reserved, (void)dol, (void)dol_len, (void)out, (void)out_capacity;
  *out_len = 0;
  return 0;
}
uint32_t EMV_KER_CALL emv_GetTLVBufByCDOL(uint32_t which, uint8_t *out, uint32_t *out_len, uint32_t out_capacity) {
  (void)which, (void)out, (void)out_len, (void)out_capacity;
  /* Answers 3 and leaves out_len untouched. */
  return 3;
}
