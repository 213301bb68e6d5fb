// Test reader library: every export of the reader contract, answering as the
// control exports say and recording what it is given.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "binding/smartcard_api.h"
#include "tests/testlibs/testlib_control.h"
#include "tests/testlibs/testlib_emit.h"
#include "tests/testlibs/testlib_stuck.h"

namespace {

// A track's answer. The default, result 1 with empty text, copies nothing.
struct TrackAnswer {
  uint32_t result = 1;
  std::string text;
};

// Defaults that TestRdr_Reset restores by replacing the whole state.
struct ReaderState {
  uint32_t select_status = 1;
  std::string select_name = "Test Reader 0";
  uint32_t open_status = 0;
  uint32_t take_card_status = 0;
  // Never empty: the default holds one status and TestRdr_SetCheckConnect ignores count 0, so
  // next_check_connect_status always indexes a valid entry.
  std::vector<uint32_t> check_connect{1};
  size_t check_connect_next = 0;
  uint32_t check_connect_calls = 0;
  uint32_t mag_status = 0;
  uint32_t mag_count = 0;
  std::vector<uint8_t> mag_bytes;
  TrackAnswer tracks[2];
};

std::mutex state_mutex;
ReaderState state;

// Answers the current status and advances until the last one, e.g. {0, 0, 1} gives 0, 0, 1, 1, and
// so on. Every call is counted.
uint32_t next_check_connect_status() {
  std::lock_guard lock(state_mutex);
  ++state.check_connect_calls;
  uint32_t status = state.check_connect[state.check_connect_next];
  if (state.check_connect_next + 1 < state.check_connect.size()) ++state.check_connect_next;
  return status;
}

// track is 1 or 2, coming from GetTrack1 or GetTrack2. Copies at most size bytes with no
// terminator, leaves the rest of buf untouched, and returns the result whether or not the text
// fitted.
uint32_t answer_track(int track, char *buf, uint32_t size) {
  TestLib_Emit("GetTrack%d(%u)", track, size);
  std::lock_guard lock(state_mutex);
  const TrackAnswer &answer = state.tracks[track - 1];
  size_t copied = answer.text.size() < size ? answer.text.size() : size;
  std::memcpy(buf, answer.text.data(), copied);
  return answer.result;
}

__attribute__((destructor)) void record_unload() { TestLib_Emit("SmartCard unloaded"); }

}  // namespace

extern "C" {

// ---- Control -----------------------------------------------------------------

void TestRdr_Reset(void) {
  TestLib_ClearStuck();
  std::lock_guard lock(state_mutex);
  state = ReaderState{};
}

void TestRdr_SetStuck(const char *export_name) { TestLib_SetStuck(export_name); }

// name is copied as a C string, so it ends at its first NUL.
void TestRdr_SetSelectReader(uint32_t status, const char *name) {
  std::lock_guard lock(state_mutex);
  state.select_status = status;
  state.select_name = name;
}

void TestRdr_SetOpenReaderStatus(uint32_t status) {
  std::lock_guard lock(state_mutex);
  state.open_status = status;
}

void TestRdr_SetTakeCardStatus(uint32_t status) {
  std::lock_guard lock(state_mutex);
  state.take_card_status = status;
}

// A count of 0 keeps the current sequence and position.
void TestRdr_SetCheckConnect(const uint32_t *statuses, uint32_t count) {
  if (count == 0) return;
  std::lock_guard lock(state_mutex);
  state.check_connect.assign(statuses, statuses + count);
  state.check_connect_next = 0;
}

uint32_t TestRdr_CheckConnectCalls(void) {
  std::lock_guard lock(state_mutex);
  return state.check_connect_calls;
}

void TestRdr_SetMagData(uint32_t status, uint32_t count, const uint8_t *bytes, uint32_t len) {
  std::lock_guard lock(state_mutex);
  state.mag_status = status;
  state.mag_count = count;
  state.mag_bytes.assign(bytes, bytes + len);
}

// Any track other than 1 or 2 is ignored.
void TestRdr_SetTrack(int track, uint32_t result, const char *text, uint32_t len) {
  if (track != 1 && track != 2) return;
  std::lock_guard lock(state_mutex);
  state.tracks[track - 1] = TrackAnswer{result, std::string(text, len)};
}

// ---- Reader contract -----------------------------------------------------------

uint32_t SelectReader(char *name, uint32_t size) {
  TestLib_StickIfAsked("SelectReader");
  TestLib_Emit("SelectReader(%u)", size);
  std::lock_guard lock(state_mutex);
  // The name is written only when the status's low byte is 1 and size is non-zero. It is truncated
  // to size - 1 and terminated, e.g. "Test Reader 0" with size 8 gives "Test Re".
  if ((state.select_status & 0xFF) == 1 && size > 0) {
    size_t copied = state.select_name.size() < size - 1 ? state.select_name.size() : size - 1;
    std::memcpy(name, state.select_name.data(), copied);
    name[copied] = '\0';
  }
  return state.select_status;
}

uint32_t OpenReader(const char *name, const char *port) {
  TestLib_StickIfAsked("OpenReader");
  TestLib_Emit("OpenReader(%s, %s)", name, port);
  std::lock_guard lock(state_mutex);
  return state.open_status;
}

uint32_t CheckConnect(void) {
  // The stuck check comes before the sequence is read, so a stuck call neither counts nor uses up
  // a status.
  TestLib_StickIfAsked("CheckConnect");
  uint32_t status = next_check_connect_status();
  TestLib_Emit("CheckConnect() -> %X", status);
  return status;
}

uint32_t WaitConnect(uint32_t timeout_ms) {
  TestLib_Emit("WaitConnect(%u)", timeout_ms);
  return 0;
}

// Result 1 with length 0. buf is never written.
uint32_t Atr(uint8_t *, uint32_t *len, uint32_t capacity) {
  TestLib_Emit("Atr(%u)", capacity);
  *len = 0;
  return 1;
}

// Every APDU gets result 1 and status word 0x6F00. The command bytes are not read.
uint32_t SendApduIn(const uint8_t *, uint32_t capdu_len, uint16_t *sw) {
  TestLib_Emit("SendApduIn(%u)", capdu_len);
  *sw = 0x6F00;
  return 1;
}

uint32_t SendApduOut(const uint8_t *, uint32_t capdu_len, uint8_t *, uint32_t *rapdu_len) {
  TestLib_Emit("SendApduOut(%u)", capdu_len);
  *rapdu_len = 0;
  return 1;
}

uint32_t CloseReader(void) {
  TestLib_StickIfAsked("CloseReader");
  TestLib_Emit("CloseReader()");
  return 0;
}

// No stuck check. Answers the configured status whatever the mode.
uint32_t TakeCard(uint32_t mode) {
  TestLib_Emit("TakeCard(%u)", mode);
  std::lock_guard lock(state_mutex);
  return state.take_card_status;
}

uint32_t StopTakingCard(void) {
  TestLib_Emit("StopTakingCard()");
  return 0;
}

uint32_t GetCardOut(void) {
  TestLib_Emit("GetCardOut()");
  return 0;
}

// On entry *count is the capacity of buf, and on return it is the configured count, whatever was
// copied. E.g. 5 bytes set, count 5 and capacity 3 write 3 bytes and report 5.
uint32_t GetMagData(uint8_t *buf, uint32_t *count) {
  TestLib_Emit("GetMagData(%u)", *count);
  std::lock_guard lock(state_mutex);
  size_t copied = state.mag_bytes.size() < *count ? state.mag_bytes.size() : *count;
  if (copied > 0) std::memcpy(buf, state.mag_bytes.data(), copied);
  *count = state.mag_count;
  return state.mag_status;
}

uint32_t GetTrack1(char *buf, uint32_t size) { return answer_track(1, buf, size); }
uint32_t GetTrack2(char *buf, uint32_t size) { return answer_track(2, buf, size); }

uint32_t EjectCard(void) {
  TestLib_StickIfAsked("EjectCard");
  TestLib_Emit("EjectCard()");
  return 0;
}

}  // extern "C"
