// The fifteen exports of the reader contract (binding/smartcard_api.h).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

#include "binding/smartcard_api.h"
#include "libs/smartcard/reader_choice.h"
#include "libs/smartcard/reader_state.h"

using emv::smartcard::the_reader;

namespace {

// SelectReader's results: 1 when a name was chosen and copied, 0 otherwise.
constexpr uint32_t found = 1;
constexpr uint32_t not_found = 0;
// WaitConnect sleeps at most this long between polls, and less when the deadline is nearer.
constexpr auto wait_step = std::chrono::milliseconds(100);

// Copies text and its terminator when both fit in size bytes.
bool copy_text(std::string_view text, char *buf, uint32_t size) {
  // size counts the terminator: text of 5 characters needs size 6, so size 5 fails with nothing
  // written.
  if (!buf || text.size() + 1 > size) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

// Track text cut to the buffer and always terminated; 0 when nothing is written.
uint32_t copy_track(int number, char *buf, uint32_t size) {
  std::string text;
  // A zero size leaves no room even for the terminator; size - 1 below relies on size being at
  // least 1.
  if (!buf || size == 0 || the_reader().track(number, text) != emv::smartcard::status_ok) return 0;
  // Text of 79 characters in a 40-byte buffer keeps its first 39 and the terminator; the result
  // says only whether any character was written.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n > 0 ? 1 : 0;
}

}  // namespace

extern "C" {

uint32_t SMARTCARD_CALL SelectReader(char *name, uint32_t size) {
  auto chosen = emv::smartcard::choose_reader();
  // Not found both when no reader was chosen and when the caller's buffer was null or too small
  // for the name.
  return chosen && copy_text(*chosen, name, size) ? found : not_found;
}

uint32_t SMARTCARD_CALL OpenReader(const char *name, const char *port) {
  if (!name) return emv::smartcard::status_bad_argument;
  // A null port means the smart-card reader, as an empty one does.
  const char *port_name = port ? port : "";
  // The reader is switched, closing the previous one, before open runs; a failed open still leaves
  // the new reader active.
  return emv::smartcard::use_reader_for(name, port_name).open(name, port_name);
}

uint32_t SMARTCARD_CALL CheckConnect(void) { return the_reader().check_connect(); }

uint32_t SMARTCARD_CALL WaitConnect(uint32_t timeout_ms) {
  // Each poll moves the virtual card along as CheckConnect does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Any presence, including another card, ends the wait with 1.
    if (the_reader().check_connect() != emv::smartcard::presence_none) return 1;
    const auto now = std::chrono::steady_clock::now();
    // A zero timeout polls once and returns.
    if (now >= deadline) return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait_step, deadline - now));
  }
}

uint32_t SMARTCARD_CALL Atr(uint8_t *atr, uint32_t *len, uint32_t capacity) {
  if (!atr || !len) return emv::smartcard::status_bad_argument;
  emv::Bytes bytes;
  if (auto status = the_reader().atr(bytes); status != emv::smartcard::status_ok) return status;
  // capacity is checked against the whole ATR; when it is too small, nothing is copied and *len is
  // left as it was.
  if (bytes.size() > capacity) return emv::smartcard::status_too_small;
  std::memcpy(atr, bytes.data(), bytes.size());
  *len = static_cast<uint32_t>(bytes.size());
  return emv::smartcard::status_ok;
}

uint32_t SMARTCARD_CALL SendApduOut(const uint8_t *capdu, uint32_t capdu_len, uint8_t *rapdu, uint32_t *rapdu_len) {
  if (!capdu || !rapdu || !rapdu_len) return emv::smartcard::status_bad_argument;
  emv::Bytes response;
  if (auto status = the_reader().transmit({capdu, capdu_len}, response); status != emv::smartcard::status_ok)
    return status;
  // *rapdu_len is read as the buffer's capacity and written with the length used, only on success.
  if (response.size() > *rapdu_len) return emv::smartcard::status_too_small;
  std::memcpy(rapdu, response.data(), response.size());
  *rapdu_len = static_cast<uint32_t>(response.size());
  return emv::smartcard::status_ok;
}

uint32_t SMARTCARD_CALL SendApduIn(const uint8_t *capdu, uint32_t capdu_len, uint16_t *sw) {
  if (!capdu || !sw) return emv::smartcard::status_bad_argument;
  // A failed transmit returns the reader's status as it is, leaving *sw untouched.
  emv::Bytes response;
  if (auto status = the_reader().transmit({capdu, capdu_len}, response); status != emv::smartcard::status_ok)
    return status;
  // The card always answers with at least SW1 SW2.
  *sw = static_cast<uint16_t>(response[response.size() - 2] << 8 | response[response.size() - 1]);
  return emv::smartcard::status_ok;
}

uint32_t SMARTCARD_CALL CloseReader(void) {
  the_reader().close();
  return emv::smartcard::status_ok;
}

uint32_t SMARTCARD_CALL TakeCard(uint32_t) {
  // Succeeds whenever a reader is open; the argument is not used.
  return the_reader().is_open() ? emv::smartcard::status_ok : emv::smartcard::status_no_card;
}

uint32_t SMARTCARD_CALL StopTakingCard(void) { return emv::smartcard::status_ok; }

uint32_t SMARTCARD_CALL GetCardOut(void) { return the_reader().card_out() ? 1 : 0; }

uint32_t SMARTCARD_CALL GetMagData(uint8_t *buf, uint32_t *count) {
  if (!buf || !count) return emv::smartcard::status_bad_argument;
  emv::Bytes stripe;
  if (auto status = the_reader().stripe(stripe); status != emv::smartcard::status_ok) return status;
  // *count is read as capacity and overwritten with the bytes copied: a 100-byte stripe into 60
  // bytes gives 60 and the partial result.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(stripe.size()), *count);
  std::memcpy(buf, stripe.data(), n);
  *count = n;
  return n < stripe.size() ? SMARTCARD_MAG_OK_PARTIAL : SMARTCARD_MAG_OK;
}

uint32_t SMARTCARD_CALL GetTrack1(char *buf, uint32_t size) { return copy_track(1, buf, size); }

uint32_t SMARTCARD_CALL GetTrack2(char *buf, uint32_t size) { return copy_track(2, buf, size); }

// On PC/SC this does nothing; on the virtual reader the card counts as taken out and the insertion
// polls start over.
uint32_t SMARTCARD_CALL EjectCard(void) {
  the_reader().eject();
  return emv::smartcard::status_ok;
}

}  // extern "C"

// The exports keep the contract's signatures.
static_assert(std::is_same_v<decltype(&SelectReader), SelectReader_t>);
static_assert(std::is_same_v<decltype(&OpenReader), OpenReader_t>);
static_assert(std::is_same_v<decltype(&CheckConnect), CheckConnect_t>);
static_assert(std::is_same_v<decltype(&WaitConnect), WaitConnect_t>);
static_assert(std::is_same_v<decltype(&Atr), Atr_t>);
static_assert(std::is_same_v<decltype(&SendApduIn), SendApduIn_t>);
static_assert(std::is_same_v<decltype(&SendApduOut), SendApduOut_t>);
static_assert(std::is_same_v<decltype(&CloseReader), CloseReader_t>);
static_assert(std::is_same_v<decltype(&TakeCard), TakeCard_t>);
static_assert(std::is_same_v<decltype(&StopTakingCard), StopTakingCard_t>);
static_assert(std::is_same_v<decltype(&GetCardOut), GetCardOut_t>);
static_assert(std::is_same_v<decltype(&GetMagData), GetMagData_t>);
static_assert(std::is_same_v<decltype(&GetTrack1), GetTrack1_t>);
static_assert(std::is_same_v<decltype(&GetTrack2), GetTrack2_t>);
static_assert(std::is_same_v<decltype(&EjectCard), EjectCard_t>);
