/*
 * Kernel-wide helpers around the transaction context: the system clock and random source, the rule
 * for which tags belong to the terminal, and storing card objects after checks for repeats and
 * format. finish, card_error and cancelled record the result code and reason and return Flow::End,
 * so a step ends with return finish(...).
 */
#include "libs/emv_ker/context.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "libs/emv_ker/data_dictionary.h"
#include "libs/emv_ker/result_codes.h"

namespace emv::kernel {

Environment system_environment() {
  Environment env;
  env.now = [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  };
  env.random = [] {
    static std::random_device device;
    return static_cast<uint32_t>(device());
  };
  return env;
}

static uint8_t bcd_byte(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

Bytes TransactionContext::today() const {
  std::tm now = env.now();
  // Date as three BCD bytes YY MM DD; tm_mon counts from 0 and is raised by 1, and bcd_byte(31)
  // gives 0x31.
  return {bcd_byte(now.tm_year % 100), bcd_byte(now.tm_mon + 1), bcd_byte(now.tm_mday)};
}

bool is_terminal_data(const TransactionContext &ctx, uint32_t tag) {
  static constexpr uint32_t kKernelMade[] = {0x9A,   0x9F21, 0x9F37, 0x9F41, 0x95, 0x9B, 0x9C,   0x5F2A,
                                             0x9F02, 0x9F03, 0x81,   0x9F04, 0x9F06, 0x9F09, 0x8A, 0x91,
                                             0x71,   0x72,   0x98,   0x99,   0x9F34, 0x5F57};
  // Card objects carrying these tags, or any tag of the setup's terminal data, are skipped on
  // storing, so the card cannot replace them.
  return ctx.setup.terminal_data.count(tag) != 0 || std::ranges::find(kKernelMade, tag) != std::end(kKernelMade);
}

// The primitive card objects of a tree, checked; false with the reason.
static bool collect_card_objects(const TransactionContext &ctx, const std::vector<Tlv> &objects,
                                 std::set<uint32_t> &seen, std::vector<const Tlv *> &out, std::string &fault) {
  for (const Tlv &object : objects) {
    // Constructed templates are only walked; a primitive tag seen twice in the scope fails, as
    // does a value card_data_fault rejects.
    if (object.constructed()) {
      if (!collect_card_objects(ctx, object.children, seen, out, fault)) return false;
      continue;
    }
    if (is_terminal_data(ctx, object.tag)) continue;
    if (!seen.insert(object.tag).second) {
      fault = "data object " + tag_text(object.tag) + " given twice";
      return false;
    }
    if (auto why = card_data_fault(object.tag, object.value)) {
      fault = "data object " + tag_text(object.tag) + " malformed: " + *why;
      return false;
    }
    out.push_back(&object);
  }
  return true;
}

Flow store_card_objects(TransactionContext &ctx, const std::vector<Tlv> &objects, Repeats scope,
                        std::string_view where) {
  std::set<uint32_t> in_answer;
  // A transaction scope checks against a copy of the tags already stored and keeps it only on
  // success; an answer scope starts empty. Nothing is stored unless every object passes.
  std::set<uint32_t> seen = scope == Repeats::InTransaction ? ctx.card_tags : in_answer;
  std::vector<const Tlv *> checked;
  std::string fault;
  if (!collect_card_objects(ctx, objects, seen, checked, fault)) return card_error(ctx, std::string(where) + ": " + fault);
  if (scope == Repeats::InTransaction) ctx.card_tags = std::move(seen);
  for (const Tlv *object : checked) ctx.data.set(object->tag, object->value);
  return Flow::Continue;
}

Flow finish(TransactionContext &ctx, uint8_t code, std::string reason) {
  ctx.result = code;
  ctx.error = std::move(reason);
  return Flow::End;
}

Flow card_error(TransactionContext &ctx, std::string reason) {
  return finish(ctx, result::kCardError, "card error: " + std::move(reason));
}

Flow cancelled(TransactionContext &ctx, std::string_view callback) {
  // After an online request the cancel result is the reversal code.
  return finish(ctx, ctx.online_requested ? result::kAbortedReversal : result::kAborted,
                "cancelled by the terminal in " + std::string(callback));
}

std::string tag_text(uint32_t tag) {
  char text[16];
  // Example: 0x9F02 gives "9F02".
  std::snprintf(text, sizeof text, "%X", tag);
  return text;
}

std::optional<uint64_t> bcd_value(std::span<const uint8_t> bcd) {
  uint64_t value = 0;
  for (uint8_t byte : bcd) {
    if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return std::nullopt;
    // Two digits per byte, e.g. 12 34 gives 1234; any nibble above 9 gives no value.
    value = value * 100 + (byte >> 4) * 10 + (byte & 0x0F);
  }
  return value;
}

uint8_t first_byte(const DataStore &data, uint32_t tag) {
  auto value = data.get(tag);
  return value && !value->empty() ? (*value)[0] : 0;
}

uint64_t binary_value(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  // Only the last 8 bytes count; e.g. 01 00 gives 256.
  for (uint8_t byte : bytes.last(std::min<size_t>(bytes.size(), 8))) value = value << 8 | byte;
  return value;
}

}  // namespace emv::kernel
