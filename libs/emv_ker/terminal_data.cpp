/*
 * Fills the data store with the terminal's objects before each transaction and fetches the
 * transaction's type, currency and amounts through the emv_fGetTrData callback.
 * prepare_terminal_data copies the setup file's terminal data first, then sets date, time,
 * unpredictable number and sequence counter from the environment, and resets TVR and TSI.
 * acquire_transaction_data stores each amount twice: as the 6-byte packed decimal the callback
 * gave and as a 4-byte binary number. pdol_needs_transaction_data tells whether the PDOL names any
 * of these transaction objects.
 */
#include "libs/emv_ker/terminal_data.h"

#include <algorithm>

#include "libs/emv/dol.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

// Layout of the 17 bytes of emv_fGetTrData.
constexpr size_t kTypeOffset = 0;
constexpr size_t kCurrencyOffset = 2;
constexpr size_t kAmountOffset = 4;
constexpr size_t kOtherAmountOffset = 10;
constexpr size_t kAmountLength = 6;

constexpr uint32_t kTransactionDataTags[] = {0x9C, 0x5F2A, 0x9F02, 0x9F03, 0x81, 0x9F04};

// Keeps only the two lowest decimal digits: 123 gives 0x23.
uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

// Transaction sequence counter (9F41): eight digits, packed decimal.
Bytes sequence_bcd(uint32_t counter) {
  Bytes out(4);
  // Fills from the last byte: 12345678 gives 12 34 56 78, and digits above the eighth are dropped.
  for (int i = 3; i >= 0; --i, counter /= 100) out[static_cast<size_t>(i)] = bcd(static_cast<int>(counter % 100));
  return out;
}

Bytes four_bytes(uint64_t value) {
  // Big-endian low 32 bits: 1000 gives 00 00 03 E8; higher bits are dropped.
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

}  // namespace

void prepare_terminal_data(TransactionContext &ctx, uint32_t sequence_counter) {
  // Setup values come first, so the objects set below replace any the setup file gives for the
  // same tags.
  for (const auto &[tag, value] : ctx.setup.terminal_data) ctx.data.set(tag, value);
  std::tm now = ctx.env.now();
  ctx.data.set(0x9A, ctx.today());
  ctx.data.set(0x9F21, Bytes{bcd(now.tm_hour), bcd(now.tm_min), bcd(now.tm_sec)});
  ctx.data.set(0x9F37, four_bytes(ctx.env.random()));
  ctx.data.set(0x9F41, sequence_bcd(sequence_counter));
  // TVR and TSI start at zero for each transaction; the later steps only set bits in them.
  ctx.data.set(kTagTvr, Bytes(5, 0));
  ctx.data.set(kTagTsi, Bytes(2, 0));
}

std::span<const uint32_t> transaction_data_tags() { return kTransactionDataTags; }

bool pdol_needs_transaction_data(const DataStore &data) {
  std::vector<DolEntry> pdol;
  auto raw = data.get(0x9F38);
  // No PDOL, or one that does not parse, counts as not needing transaction data.
  if (!raw || !dol_parse(*raw, pdol)) return false;
  return std::ranges::any_of(pdol, [](const DolEntry &entry) {
    return std::ranges::find(kTransactionDataTags, entry.tag) != std::end(kTransactionDataTags);
  });
}

Flow acquire_transaction_data(TransactionContext &ctx) {
  ctx.trace.step("transaction data");
  auto attention = ctx.callbacks.get<emv_fAttGetTrData_t>(EMV_CB_ATT_GET_TR_DATA);
  auto get_data = ctx.callbacks.get<emv_fGetTrData_t>(EMV_CB_GET_TR_DATA);
  if (!get_data) return finish(ctx, result::kAborted, "no transaction data: emv_fGetTrData not registered");
  // The attention callback is optional; when present, a cancel from it ends the flow before any
  // data is requested.
  if (attention && is_cancel(attention(0, 0, 0, 0, 0))) return cancelled(ctx, "emv_fAttGetTrData");
  // Two spare bytes: a callback writing past the 17 bytes does not reach the stack.
  uint8_t buffer[EMV_TR_DATA_LEN + 2] = {};
  uint8_t answer = get_data(EMV_TR_DATA_LEN, buffer);
  if (is_cancel(answer)) return cancelled(ctx, "emv_fGetTrData");
  if (answer != 0) return finish(ctx, result::kAborted, "emv_fGetTrData refused");
  // Layout: type at byte 0, currency at bytes 2-3, amount at 4-9, other amount at 10-15, each
  // amount 12 packed decimal digits.
  std::span<const uint8_t> tr(buffer, EMV_TR_DATA_LEN);
  auto amount = tr.subspan(kAmountOffset, kAmountLength);
  auto other = tr.subspan(kOtherAmountOffset, kAmountLength);
  auto amount_value = bcd_value(amount);
  auto other_value = bcd_value(other);
  // Both amounts are checked before anything is stored, so a bad amount leaves the data store
  // unchanged.
  if (!amount_value || !other_value)
    return finish(ctx, result::kAborted, "transaction amount is not packed decimal");
  ctx.data.set(0x9C, tr.subspan(kTypeOffset, 1));
  auto currency = tr.subspan(kCurrencyOffset, 2);
  // Zero currency: the terminal's default from the setup file stays.
  if (currency[0] != 0 || currency[1] != 0) ctx.data.set(0x5F2A, currency);
  ctx.data.set(0x9F02, amount);
  ctx.data.set(0x9F03, other);
  // The binary forms come from the decoded decimal values: 000000001000 gives 1000, stored as 00
  // 00 03 E8.
  ctx.data.set(0x81, four_bytes(*amount_value));
  ctx.data.set(0x9F04, four_bytes(*other_value));
  return Flow::Continue;
}

}  // namespace emv::kernel
