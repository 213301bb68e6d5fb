/* Contract of the card-reader library "SmartCard.dll" (libSmartCard.so here).
 * Shared by the console, which binds the exports by name, by the EMV kernel
 * library, which reaches the card through the APDU export, and by the
 * libraries that implement it. A status is a byte: only its low 8 bits count. */
#ifndef SMARTCARD_API_H
#define SMARTCARD_API_H

#include <stdint.h>

/* Calling convention of every export below: __stdcall on 32-bit Windows
 * (the callee clears the stack, as Windows DLL interfaces do), the
 * platform's only convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define SMARTCARD_CALL __stdcall
#else
#define SMARTCARD_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define SMARTCARD_NAME_SIZE 256
#define SMARTCARD_BUFFER_SIZE 1024

/* GetMagData statuses that mean success. */
#define SMARTCARD_MAG_OK 0x00
#define SMARTCARD_MAG_OK_PARTIAL 0x0A

/* Writes the name of a reader found; status 1 = found, other = none. */
typedef uint32_t (SMARTCARD_CALL *SelectReader_t)(char *name, uint32_t size);
/* Opens reader name on port (empty port: smart-card reader); status 0 = open. */
typedef uint32_t (SMARTCARD_CALL *OpenReader_t)(const char *name, const char *port);
/* Status 0 = no card; non-zero = card present; exactly 1 while it stays in. */
typedef uint32_t (SMARTCARD_CALL *CheckConnect_t)(void);
/* Waits up to timeout_ms for a card; status 1 = present, 0 = not. */
typedef uint32_t (SMARTCARD_CALL *WaitConnect_t)(uint32_t timeout_ms);
/* Powers the card (if needed) and writes its ATR; status 0 = written. */
typedef uint32_t (SMARTCARD_CALL *Atr_t)(uint8_t *atr, uint32_t *len, uint32_t capacity);
/* Sends a command APDU whose data only goes in; *sw receives SW1SW2;
 * status 0 = exchanged. */
typedef uint32_t (SMARTCARD_CALL *SendApduIn_t)(const uint8_t *capdu, uint32_t capdu_len, uint16_t *sw);
/* Exchanges one whole command APDU for one whole response APDU (data then
 * SW1 SW2; T=0 GET RESPONSE handled inside); *rapdu_len is the capacity on
 * entry and the length on return; status 0 = exchanged. */
typedef uint32_t (SMARTCARD_CALL *SendApduOut_t)(const uint8_t *capdu, uint32_t capdu_len,
                                  uint8_t *rapdu, uint32_t *rapdu_len);
/* Closes the reader. */
typedef uint32_t (SMARTCARD_CALL *CloseReader_t)(void);
/* Readies a card-taking (motorised) reader; status 0 = ready. */
typedef uint32_t (SMARTCARD_CALL *TakeCard_t)(uint32_t mode);
/* Stops readiness to take a card. */
typedef uint32_t (SMARTCARD_CALL *StopTakingCard_t)(void);
/* Status 1 = the card has been taken out of the reader. */
typedef uint32_t (SMARTCARD_CALL *GetCardOut_t)(void);
/* Magnetic stripe bytes; *count is the capacity on entry and the number of
 * bytes on return; status 0 or 10 = read. */
typedef uint32_t (SMARTCARD_CALL *GetMagData_t)(uint8_t *buf, uint32_t *count);
/* Track text, NUL-terminated when it fits; non-zero (whole 32 bits) = written. */
typedef uint32_t (SMARTCARD_CALL *GetTrack1_t)(char *buf, uint32_t size);
typedef uint32_t (SMARTCARD_CALL *GetTrack2_t)(char *buf, uint32_t size);
/* Pushes the card out. */
typedef uint32_t (SMARTCARD_CALL *EjectCard_t)(void);

#ifdef __cplusplus
}
#endif

#endif
