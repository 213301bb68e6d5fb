/* Control exports of the controllable test libraries: the test kernel
 * (libemv_ker.so, TestKer_*) and the test reader (libSmartCard.so, TestRdr_*).
 * Each library keeps its settings while it stays loaded; Reset restores the
 * defaults. Everything a library sees is appended, as one text line per call,
 * to the shared event record of the test executable (TestLib_Record). */
#ifndef TESTLIB_CONTROL_H
#define TESTLIB_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Implemented by the test executable (testlib_recorder.cpp, exported with
 * -rdynamic); the libraries find it with dlsym(RTLD_DEFAULT, ...). */
void TestLib_Record(const char *event);

/* ---- Test kernel ---------------------------------------------------------- */

/* Handle emv_kernelInit returns unless set otherwise. */
#define TESTKER_DEFAULT_HANDLE 0x0000ABCDu
/* emv_kernelGetCardData's result for a tag without a value. */
#define TESTKER_NO_DATA 0x6A88u
/* Fill of every buffer the kernel hands a callback, so tests see which bytes
 * the callback wrote; also the start value of the lengths it passes. */
#define TESTKER_SENTINEL 0xA5u
/* Bytes behind each buffer's stated size, kept at the sentinel unless the
 * callback wrote past the size. */
#define TESTKER_GUARD 16u
/* Byte buffer handed to emv_fSelLang. */
#define TESTKER_LANG_BUFFER 8u
#define TESTKER_MAX_CAPTURE 1024u

void TestKer_Reset(void);
void TestKer_SetInitResult(uint32_t handle);
/* Result emv_kernel_registry gives for index (low byte non-zero = refused). */
void TestKer_SetRegistryResult(uint32_t index, uint32_t result);
uint32_t TestKer_RegistrationCount(void);
/* Index and callback pointer of the n-th registration since Reset; 0 when
 * there is none. */
int TestKer_GetRegistration(uint32_t n, uint32_t *index, void **callback);

/* emv_kernel_run plays its script, then returns this value (default 0). */
void TestKer_SetRunResult(uint32_t result);
void TestKer_ScriptClear(void);
/* Calls the callback registered (and accepted) under index, with buffers of
 * the library; recorded as "callback N not registered" when there is none. */
void TestKer_ScriptCall(uint32_t index);
void TestKer_ScriptSleep(uint32_t milliseconds);
/* Blocks the run until TestKer_Release is called. */
void TestKer_ScriptBlock(void);
void TestKer_Release(void);
/* 1 once a run is blocked in a block step (within timeout), else 0. */
int TestKer_WaitBlocked(uint32_t timeout_ms);
/* Capacity passed to emv_fHostSwop for its response (default 256). */
void TestKer_SetHostSwopCapacity(uint32_t capacity);
/* From now on emv_kernelInit, emv_kernelUnInit or emv_kernel_run (by name)
 * never returns, until Reset; recorded as "<name> stuck". A program that
 * cannot call this names the exports of either library in the environment
 * variable TESTLIB_STUCK, separated by commas. */
void TestKer_SetStuck(const char *export_name);

/* What one scripted callback call left behind. */
typedef struct TestKerCapture {
  uint32_t index;
  uint32_t result;           /* the callback's result; 0 for those without */
  uint32_t size;             /* stated size of buf: 8 lang, 17, 8, capacity */
  uint8_t buf[TESTKER_MAX_CAPTURE + TESTKER_GUARD]; /* size bytes + guard */
  uint8_t pin_len;           /* emv_fGetCryptPin's length byte */
  uint32_t resp_len;         /* emv_fHostSwop's lengths behind params 5, 8, 11 */
  uint32_t len8;
  uint32_t len11;
} TestKerCapture;
uint32_t TestKer_CaptureCount(void);
int TestKer_GetCapture(uint32_t n, TestKerCapture *out);

/* Value emv_kernelGetCardData answers for tag (result 0). */
void TestKer_SetCardData(uint32_t tag, const uint8_t *value, uint32_t len);
/* When on, the stored length is the value's full length even when only max
 * bytes fitted (a kernel that overstates); at most max bytes are written. */
void TestKer_SetReportFullLength(int on);
/* The tag list the last emv_GetTLVBufByDOL call got; returns its length. */
uint32_t TestKer_GetLastDol(uint8_t *buf, uint32_t capacity);

/* ---- Test reader ---------------------------------------------------------- */

void TestRdr_Reset(void);
/* SelectReader's status (default 1) and the name it writes (up to 255). */
void TestRdr_SetSelectReader(uint32_t status, const char *name);
void TestRdr_SetOpenReaderStatus(uint32_t status);
void TestRdr_SetTakeCardStatus(uint32_t status);
/* CheckConnect answers these in turn, then repeats the last one forever.
 * Setting a new sequence starts it from its first status. Default: 1. */
void TestRdr_SetCheckConnect(const uint32_t *statuses, uint32_t count);
uint32_t TestRdr_CheckConnectCalls(void);
/* GetMagData's status, the count it reports, and the bytes it writes (at
 * most the capacity it is given). */
void TestRdr_SetMagData(uint32_t status, uint32_t count, const uint8_t *bytes, uint32_t len);
/* GetTrack1 (track 1) or GetTrack2 (track 2): result and len bytes of text,
 * copied as they are (at most the size given), without adding a terminator. */
void TestRdr_SetTrack(int track, uint32_t result, const char *text, uint32_t len);
/* From now on SelectReader, OpenReader, CheckConnect, CloseReader or
 * EjectCard (by name) never returns, until Reset (see TestKer_SetStuck). */
void TestRdr_SetStuck(const char *export_name);

#ifdef __cplusplus
}
#endif

#endif
