/*
 * Runs terminal risk management only when the AIP asks for it. Each check sets TVR bits and never
 * declines by itself: first the floor limit, then random selection for online, then velocity
 * checking. The velocity check reads the card's ATC and last online ATC with GET DATA, so it is
 * the only step that can end the transaction. The TSI bit is set before velocity checking, so it
 * is set even when that check ends the flow.
 */
#include "libs/emv_ker/risk_management.h"

#include "libs/emv_ker/get_data.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

constexpr uint8_t kAipTerminalRiskManagement = 0x08;

// A missing or non-decimal amount counts as zero.
uint64_t amount_of(const DataStore &data) { return bcd_value(data.get(0x9F02).value_or(Bytes{})).value_or(0); }

void check_floor_limit(TransactionContext &ctx, uint64_t amount, uint64_t floor_limit) {
  if (amount >= floor_limit) set_tvr(ctx.data, tvr::kFloorLimitExceeded);
}

std::optional<uint64_t> number_of(const std::optional<Bytes> &value) {
  if (!value) return std::nullopt;
  return binary_value(*value);
}

// Velocity checking runs only when both offline limits (9F14, 9F23) are present; otherwise the
// card is not asked at all.
Flow check_velocity(TransactionContext &ctx) {
  auto lower = ctx.data.get(0x9F14), upper = ctx.data.get(0x9F23);
  if (!lower || !upper) return Flow::Continue;
  std::optional<Bytes> atc_value, last_online_value;
  if (read_card_data(ctx, 0x9F36, atc_value) == Flow::End) return Flow::End;
  if (read_card_data(ctx, 0x9F13, last_online_value) == Flow::End) return Flow::End;
  auto atc = number_of(atc_value), last_online = number_of(last_online_value);
  // Counters missing or out of order: the card's history cannot be trusted.
  if (!atc || !last_online || *atc <= *last_online) {
    set_tvr(ctx.data, tvr::kLowerOfflineLimitExceeded);
    set_tvr(ctx.data, tvr::kUpperOfflineLimitExceeded);
    if (last_online && *last_online == 0) set_tvr(ctx.data, tvr::kNewCard);
    return Flow::Continue;
  }
  if (*last_online == 0) set_tvr(ctx.data, tvr::kNewCard);
  // Example: ATC 12 and last online ATC 5 give 7 offline transactions, so a lower limit of 5 sets
  // its bit and an upper limit of 10 does not.
  uint64_t offline_count = *atc - *last_online;
  if (offline_count > binary_value(*lower)) set_tvr(ctx.data, tvr::kLowerOfflineLimitExceeded);
  if (offline_count > binary_value(*upper)) set_tvr(ctx.data, tvr::kUpperOfflineLimitExceeded);
  return Flow::Continue;
}

}  // namespace

bool randomly_selected(const RandomSelection &setting, uint64_t amount, uint64_t floor_limit, unsigned random) {
  // At or above the floor limit the transaction already goes online through the floor-limit bit,
  // so it is never randomly selected.
  if (amount >= floor_limit) return false;
  if (amount < setting.threshold || floor_limit <= setting.threshold) return random <= setting.target_percent;
  // Between threshold and floor limit the chance rises towards the maximum.
  uint64_t span = floor_limit - setting.threshold;
  // Example: threshold 1000, target 10, maximum 50, floor limit 5000, amount 3000 give span 4000
  // and extra 40*2000/4000 = 20, so random numbers up to 30 select the transaction.
  uint64_t extra = (setting.max_target_percent - setting.target_percent) * (amount - setting.threshold) / span;
  return random <= setting.target_percent + extra;
}

Flow terminal_risk_management(TransactionContext &ctx) {
  if (!(first_byte(ctx.data, 0x82) & kAipTerminalRiskManagement)) return Flow::Continue;
  ctx.trace.step("terminal risk management");
  uint64_t amount = amount_of(ctx.data);
  // Without 9F1B the floor limit is zero, so every amount sets the floor-limit bit and random
  // selection never picks the transaction.
  uint64_t floor_limit = binary_value(ctx.data.get(0x9F1B).value_or(Bytes(4, 0)));
  check_floor_limit(ctx, amount, floor_limit);
  // The remainder plus one gives a number from 1 to 99, matching the percentages the setup file
  // allows (0 to 99).
  unsigned random = ctx.env.random() % 99 + 1;
  if (randomly_selected(ctx.setup.random, amount, floor_limit, random)) set_tvr(ctx.data, tvr::kRandomlySelectedOnline);
  set_tsi(ctx.data, tsi::kTerminalRiskManagementPerformed);
  return check_velocity(ctx);
}

}  // namespace emv::kernel
