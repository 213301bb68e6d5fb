/*
 * Runs cardholder verification over the card's CVM list. cardholder_verification walks the rules
 * in order and skips those whose condition fails against the transaction type, amount, currencies
 * or terminal capabilities. It hands each remaining rule to perform, which settles Fail CVM, No
 * CVM and signature at once or goes to the online or offline PIN path. Each tried rule writes its
 * method, condition and result to 9F34. The walk stops at the first rule that does not fail, at a
 * failed rule without the apply-next bit, or when the card or a PIN callback ends the transaction.
 */
#include "libs/emv_ker/cvm.h"

#include "libs/emv_ker/get_data.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

constexpr uint8_t kAipCardholderVerification = 0x10;
// Bit 7 of a rule's method byte: if the method fails, try the next rule instead of stopping.
constexpr uint8_t kApplyNextIfFailed = 0x40;

enum Cvm : uint8_t {
  kFailCvm = 0x00,
  kPlainPin = 0x01,
  kOnlinePin = 0x02,
  kPlainPinSignature = 0x03,
  kEncipheredPin = 0x04,
  kEncipheredPinSignature = 0x05,
  kSignature = 0x1E,
  kNoCvm = 0x1F,
};

// CVM results byte 3.
constexpr uint8_t kResultUnknown = 0x00, kResultFailed = 0x01, kResultSuccessful = 0x02;
constexpr uint8_t kNoCvmPerformed = 0x3F;

// Terminal capabilities byte 2.
constexpr uint8_t kCapPlainPin = 0x80, kCapOnlinePin = 0x40, kCapSignature = 0x20, kCapEncipheredPin = 0x10,
                  kCapNoCvm = 0x08;

constexpr uint8_t kTypeCash = 0x01, kTypeCashback = 0x09;

// Ended: the transaction ends here (card gone, bad answer, cancelled).
enum class Outcome { Successful, Unknown, Failed, Ended };

struct CvmList {
  // Amounts X and Y, compared against 9F02 by the conditions 06 to 09.
  uint64_t x = 0, y = 0;
  std::vector<std::pair<uint8_t, uint8_t>> rules;  // (method code, condition)
};

bool parse_cvm_list(const Bytes &raw, CvmList &list) {
  // Needs X, Y and at least one rule, in whole pairs; a list holding only X and Y is refused and
  // counts as missing ICC data.
  if (raw.size() < 10 || raw.size() % 2 != 0) return false;
  list.x = binary_value(std::span(raw).first(4));
  list.y = binary_value(std::span(raw).subspan(4, 4));
  for (size_t i = 8; i + 1 < raw.size(); i += 2) list.rules.emplace_back(raw[i], raw[i + 1]);
  return true;
}

uint8_t capability_byte(const DataStore &data) {
  // Without 9F33 the byte is 0, so only Fail CVM counts as supported.
  Bytes caps = data.get(0x9F33).value_or(Bytes(3, 0));
  return caps.size() >= 2 ? caps[1] : 0;
}

bool is_pin(uint8_t cvm) { return cvm >= kPlainPin && cvm <= kEncipheredPinSignature; }
bool is_offline_pin(uint8_t cvm) { return is_pin(cvm) && cvm != kOnlinePin; }
bool is_known(uint8_t cvm) { return cvm <= kEncipheredPinSignature || cvm == kSignature || cvm == kNoCvm; }

bool terminal_supports(const DataStore &data, uint8_t cvm) {
  uint8_t caps = capability_byte(data);
  switch (cvm) {
    case kFailCvm: return true;
    case kPlainPin: return caps & kCapPlainPin;
    case kOnlinePin: return caps & kCapOnlinePin;
    case kPlainPinSignature: return (caps & kCapPlainPin) && (caps & kCapSignature);
    case kEncipheredPin: return caps & kCapEncipheredPin;
    case kEncipheredPinSignature: return (caps & kCapEncipheredPin) && (caps & kCapSignature);
    case kSignature: return caps & kCapSignature;
    case kNoCvm: return caps & kCapNoCvm;
    default: return false;
  }
}

bool unattended(const DataStore &data) {
  Bytes type = data.get(0x9F35).value_or(Bytes{0});
  // Low digit of 9F35; 4 to 6 is unattended, e.g. 25 gives 5.
  uint8_t digit = type.empty() ? 0 : (type[0] & 0x0F);
  return digit >= 4 && digit <= 6;
}

// Amount conditions hold only in the application's own currency.
bool in_app_currency(const DataStore &data) {
  auto app = data.get(0x9F42);
  return app && *app == data.get(0x5F2A).value_or(Bytes{});
}

bool condition_met(const DataStore &data, uint8_t condition, uint8_t cvm, const CvmList &list) {
  uint8_t type = first_byte(data, 0x9C);
  // An absent or non-decimal amount counts as 0. Example: X = 1000 and 9F02 = 00 00 00 00 05 00
  // give 500 < 1000, so condition 06 holds if the currencies match.
  uint64_t amount = bcd_value(data.get(0x9F02).value_or(Bytes{})).value_or(0);
  bool cash = type == kTypeCash;
  switch (condition) {
    case 0x00: return true;
    case 0x01: return cash && unattended(data);
    case 0x02: return !cash && type != kTypeCashback;
    case 0x03: return terminal_supports(data, cvm);
    case 0x04: return cash && !unattended(data);
    case 0x05: return type == kTypeCashback;
    case 0x06: return in_app_currency(data) && amount < list.x;
    case 0x07: return in_app_currency(data) && amount > list.x;
    case 0x08: return in_app_currency(data) && amount < list.y;
    case 0x09: return in_app_currency(data) && amount > list.y;
    default: return false;
  }
}

void show_pin_result(TransactionContext &ctx, PinResult outcome, uint32_t tries) {
  if (auto view = ctx.callbacks.get<emv_fViewPinRes_t>(EMV_CB_VIEW_PIN_RES)) view(outcome, tries);
}

// Shared by the failed PIN paths: marks the TVR bit, reports to the terminal, and leaves the next
// step to the rule walk.
Outcome pin_failed(TransactionContext &ctx, StatusBit bit, PinResult outcome, uint32_t tries) {
  set_tvr(ctx.data, bit);
  show_pin_result(ctx, outcome, tries);
  return Outcome::Failed;
}

// The terminal gave up during PIN entry: no bypass, no next rule.
Outcome pin_cancelled(TransactionContext &ctx, std::string_view callback) {
  // The Flow returned by cancelled is dropped; Ended makes cardholder_verification return
  // Flow::End without trying more rules.
  cancelled(ctx, callback);
  return Outcome::Ended;
}

Outcome online_pin(TransactionContext &ctx) {
  auto get_pin = ctx.callbacks.get<emv_fGetCryptPin_t>(EMV_CB_GET_CRYPT_PIN);
  if (!get_pin) return pin_failed(ctx, tvr::kPinPadNotWorking, kPinPadUnavailable, 0);
  uint8_t block[EMV_PIN_BLOCK_LEN] = {};
  uint8_t length = 0;
  uint8_t answer = get_pin(0, block, &length, EMV_PIN_BLOCK_LEN);
  if (is_cancel(answer)) return pin_cancelled(ctx, "emv_fGetCryptPin");
  // Only answer 0 with a full EMV_PIN_BLOCK_LEN block counts as entered; anything else is treated
  // as PIN not entered.
  if (answer != 0 || length != EMV_PIN_BLOCK_LEN) return pin_failed(ctx, tvr::kPinNotEntered, kPinBypassed, 0);
  // Transaction PIN data: the enciphered block goes online with the request.
  ctx.data.set(0x99, block);
  set_tvr(ctx.data, tvr::kOnlinePinEntered);
  show_pin_result(ctx, kPinEntered, 0);
  // Unknown: the PIN is verified online, so 9F34 gets result 00.
  return Outcome::Unknown;
}

// The PIN try counter, or 0xFF when the card does not tell.
Flow pin_tries(TransactionContext &ctx, uint32_t &tries) {
  std::optional<Bytes> counter;
  if (read_card_data(ctx, 0x9F17, counter) == Flow::End) return Flow::End;
  // A missing counter gives 0xFF, passed to the callback as the try count; a counter of 0 stops
  // offline PIN before any prompt.
  tries = counter ? (*counter)[0] : 0xFF;
  return Flow::Continue;
}

// The terminal's offline PIN callback carries no PIN back: its 0 means the
// cardholder bypassed entry, anything else that the PIN pad failed.
Outcome offline_pin(TransactionContext &ctx, uint8_t cvm) {
  uint32_t tries = 0;
  if (pin_tries(ctx, tries) == Flow::End) return Outcome::Ended;
  if (tries == 0) return pin_failed(ctx, tvr::kPinTryLimitExceeded, kPinTryLimitExceeded, 0);
  auto get_pin = ctx.callbacks.get<emv_fGetPin_t>(EMV_CB_GET_PIN);
  if (!get_pin) return pin_failed(ctx, tvr::kPinPadNotWorking, kPinPadUnavailable, tries);
  bool enciphered = cvm == kEncipheredPin || cvm == kEncipheredPinSignature;
  uint8_t answer = get_pin(tries, enciphered ? 2 : 1, 0, 0, 0, 0);
  if (is_cancel(answer)) return pin_cancelled(ctx, "emv_fGetPin");
  if (answer != 0) return pin_failed(ctx, tvr::kPinPadNotWorking, kPinPadUnavailable, tries);
  // Every path here ends Failed, so another rule is tried only when this rule carries the
  // apply-next bit.
  return pin_failed(ctx, tvr::kPinNotEntered, kPinBypassed, tries);
}

// Checks run in order: an unknown method sets unrecognised CVM, then terminal support, where an
// unsupported PIN method also marks the PIN pad as not working.
Outcome perform(TransactionContext &ctx, uint8_t cvm) {
  if (!is_known(cvm)) {
    set_tvr(ctx.data, tvr::kUnrecognisedCvm);
    return Outcome::Failed;
  }
  if (!terminal_supports(ctx.data, cvm)) {
    if (is_pin(cvm)) set_tvr(ctx.data, tvr::kPinPadNotWorking);
    return Outcome::Failed;
  }
  if (cvm == kFailCvm) return Outcome::Failed;
  if (cvm == kNoCvm) return Outcome::Successful;
  // Signature cannot be confirmed here, so 9F34 gets result 00.
  if (cvm == kSignature) return Outcome::Unknown;
  if (cvm == kOnlinePin) return online_pin(ctx);
  return is_offline_pin(cvm) ? offline_pin(ctx, cvm) : Outcome::Failed;
}

void set_cvm_results(DataStore &data, uint8_t code, uint8_t condition, uint8_t outcome) {
  data.set(0x9F34, Bytes{code, condition, outcome});
}

}  // namespace

Flow cardholder_verification(TransactionContext &ctx) {
  ctx.trace.step("cardholder verification");
  set_cvm_results(ctx.data, kNoCvmPerformed, 0x00, kResultUnknown);
  if (!(first_byte(ctx.data, 0x82) & kAipCardholderVerification)) return Flow::Continue;
  CvmList list;
  // A missing or malformed list sets ICC data missing and skips verification; 9F34 stays 3F 00 00
  // and the TSI bit is not set here.
  if (!parse_cvm_list(ctx.data.get(0x8E).value_or(Bytes{}), list)) {
    set_tvr(ctx.data, tvr::kIccDataMissing);
    return Flow::Continue;
  }
  set_tsi(ctx.data, tsi::kCvmPerformed);
  // Default from here: 3F 00 01, left in place when no rule's condition holds.
  set_cvm_results(ctx.data, kNoCvmPerformed, 0x00, kResultFailed);
  for (auto [code, condition] : list.rules) {
    // The low six bits pick the method; code keeps bit 7 for 9F34 and the apply-next test.
    uint8_t cvm = code & 0x3F;
    if (!condition_met(ctx.data, condition, cvm, list)) continue;
    Outcome outcome = perform(ctx, cvm);
    if (outcome == Outcome::Ended) return Flow::End;
    if (outcome != Outcome::Failed) {
      // Successful and Unknown end the walk; e.g. rule 1E 03 gives 9F34 = 1E 03 00.
      set_cvm_results(ctx.data, code, condition, outcome == Outcome::Successful ? kResultSuccessful : kResultUnknown);
      return Flow::Continue;
    }
    set_cvm_results(ctx.data, code, condition, kResultFailed);
    if (!(code & kApplyNextIfFailed)) break;
  }
  // Reached when every tried rule failed or none applied.
  set_tvr(ctx.data, tvr::kCvmNotSuccessful);
  return Flow::Continue;
}

}  // namespace emv::kernel
