/* Contract of the EMV kernel library "emv_ker.dll" (libemv_ker.so here):
 * its exports and the terminal callbacks it calls. Shared by the console,
 * which binds the exports by name, and by the libraries that implement it.
 * Handles and plain values are 32-bit; status results count by their low byte
 * unless a comment says otherwise. */
#ifndef EMV_KER_API_H
#define EMV_KER_API_H

#include <stdint.h>

/* Calling convention of every export and callback below. On 32-bit Windows
 * the callee clears the stack, so each function's exact count of 32-bit
 * parameters is part of the contract: __stdcall, as Windows DLL interfaces
 * are. Elsewhere the platform's only convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define EMV_KER_CALL __stdcall
#else
#define EMV_KER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Terminal callbacks, registered with emv_kernel_registry ------------ */

enum EmvCallbackIndex {
  EMV_CB_APP_SELECTED = 1,
  EMV_CB_SEL_LANG = 2,
  EMV_CB_SEL_APP = 3,
  EMV_CB_ATT_GET_TR_DATA = 4,
  EMV_CB_GET_TR_DATA = 5,
  EMV_CB_GET_CRYPT_PIN = 6,
  EMV_CB_GET_PIN = 7,
  EMV_CB_HOST_SWOP = 8,
  EMV_CB_VIEW_PIN_RES = 11,
  EMV_CB_SELECT_ACCOUNT = 14,
  EMV_CB_MAX_INDEX = 14
};

/* emv_fGetTrData and emv_fGetCryptPin wait for the operator. When the wait
 * is cancelled (the console is shutting down) they write nothing and return
 * EMV_CB_CANCELLED: the kernel must end the transaction, not use the buffers.
 * Once shutting down has begun, every callback with a result answers so,
 * emv_fHostSwop included: the transaction ends as an abort (0x03), or an
 * abort + reversal (0x14) once the card has given an ARQC, never approved. */
#define EMV_CB_CANCELLED 0xFF

/* Parameters a callback does not name are passed as 32-bit values the
 * terminal ignores; the kernel states their meaning in its own header. */

/* 1: the application the kernel selected. */
typedef void (EMV_KER_CALL *emv_fAppSelected_t)(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);
/* 2: writes the two-letter language code into lang; result 2 = code given. */
typedef uint8_t (EMV_KER_CALL *emv_fSelLang_t)(uint32_t p1, uint8_t *lang, uint32_t p3);
/* 3: cardholder choice among candidate applications; 0 = take the first. */
typedef uint8_t (EMV_KER_CALL *emv_fSelApp_t)(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6);
/* 4: the kernel will ask for transaction data next. */
typedef uint8_t (EMV_KER_CALL *emv_fAttGetTrData_t)(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5);
/* 5: fills the 17-byte transaction data (EMV_TR_DATA_LEN). */
typedef uint8_t (EMV_KER_CALL *emv_fGetTrData_t)(uint32_t p1, uint8_t *tr_data);
/* 6: fills the 8-byte enciphered PIN block and its length. */
typedef uint8_t (EMV_KER_CALL *emv_fGetCryptPin_t)(uint32_t p1, uint8_t *pin_block, uint8_t *pin_len, uint32_t p4);
/* 7: offline PIN entry. */
typedef uint8_t (EMV_KER_CALL *emv_fGetPin_t)(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6);
/* 8: online authorisation; writes the issuer response (TLV) into resp. */
typedef uint8_t (EMV_KER_CALL *emv_fHostSwop_t)(uint32_t p1, uint32_t p2, uint32_t p3,
                                   uint8_t *resp, uint32_t *resp_len, uint32_t resp_capacity,
                                   uint32_t p7, uint32_t *script_len_1, uint32_t p9,
                                   uint32_t p10, uint32_t *script_len_2, uint32_t p12);
/* 11: outcome of cardholder verification. */
typedef void (EMV_KER_CALL *emv_fViewPinRes_t)(uint32_t p1, uint32_t p2);
/* 14: account type choice. */
typedef uint8_t (EMV_KER_CALL *emv_fSelectAccount_t)(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);

#define EMV_TR_DATA_LEN 17
#define EMV_PIN_BLOCK_LEN 8

/* ---- Exports ------------------------------------------------------------ */

/* Starts a kernel; returns its handle, 0 when it did not start. */
typedef uint32_t (EMV_KER_CALL *emv_kernelInit_t)(uint32_t reserved);
/* Registers callback at index; low byte 0 = accepted. */
typedef uint32_t (EMV_KER_CALL *emv_kernel_registry_t)(uint32_t kernel, uint32_t index, void *callback);
/* Stops the kernel and clears *kernel. */
typedef uint32_t (EMV_KER_CALL *emv_kernelUnInit_t)(uint32_t *kernel);
/* Runs one whole transaction; low byte = result code (AC1 0x00-0x05, AC2
 * 0x10-0x19, 0x55 not accepted, 0x66 card error). setup_buf holds the setup
 * file name, setup_len its length, setup_capacity the buffer's size. */
typedef uint32_t (EMV_KER_CALL *emv_kernel_run_t)(uint32_t kernel, uint32_t reserved, uint8_t reserved8,
                                     char *setup_buf, uint32_t *setup_len, uint32_t setup_capacity);
/* Value of tag: 0 = written (at most max bytes) and *len set; other = absent.
 * Tested as a whole 32-bit value. */
typedef uint32_t (EMV_KER_CALL *emv_kernelGetCardData_t)(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max);
/* Stores a value for tag in the kernel's data; 0 = stored. */
typedef uint32_t (EMV_KER_CALL *emv_kernelSetCardData_t)(uint32_t tag, const uint8_t *value, uint32_t len);
/* Stores every object of a BER-TLV buffer; 0 = stored. */
typedef uint32_t (EMV_KER_CALL *emv_kernelSetBerTlvData_t)(const uint8_t *tlv, uint32_t len);
/* Card authentication outcome of the last run as TLV (95, 9B, 9F34); 0 = written. */
typedef uint32_t (EMV_KER_CALL *emv_kernelGetCamData_t)(uint8_t *buf, uint32_t *len, uint32_t max);
/* Last error as NUL-terminated text (cut to max-1); returns its full length. */
typedef uint32_t (EMV_KER_CALL *emv_kernelGetErrData_t)(char *buf, uint32_t max);
/* Forgets all card and transaction data. */
typedef uint32_t (EMV_KER_CALL *emv_kernelClearData_t)(void);
/* Tag with its value as one BER-TLV object; 0 = written. */
typedef uint32_t (EMV_KER_CALL *emv_kernelGetDataByTag_t)(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max);
/* Values of the tags in a tag list (DOL without lengths, or with them) as
 * concatenated TLV objects; 0 = written. */
typedef uint32_t (EMV_KER_CALL *emv_GetTLVBufByDOL_t)(uint32_t reserved, const uint8_t *dol, uint32_t dol_len,
                                         uint8_t *out, uint32_t *out_len, uint32_t out_capacity);
/* CDOL1 (which = 1) or CDOL2 (which = 2) data as the card received it; 0 = written. */
typedef uint32_t (EMV_KER_CALL *emv_GetTLVBufByCDOL_t)(uint32_t which, uint8_t *out, uint32_t *out_len,
                                          uint32_t out_capacity);

#ifdef __cplusplus
}
#endif

#endif
