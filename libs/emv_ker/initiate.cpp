/*
 * Starts application processing. When the card supplied a PDOL (9F38), its data is built from the
 * data store. The PDOL data is kept in the context because verify_cda later puts it at the front
 * of the data it hashes. GET PROCESSING OPTIONS is then sent, and either response format is turned
 * into AIP (82) and AFL (94) objects before they are stored. Status 6985 is reported apart from
 * other refusals.
 */
#include "libs/emv_ker/initiate.h"

#include "libs/emv/dol.h"
#include "libs/emv_ker/card_commands.h"

namespace emv::kernel {
namespace {

// The lambda holds a reference to data, so the returned source must not outlive the store it
// reads.
DolSource store_source(const DataStore &data) {
  return [&data](uint32_t tag) { return data.get(tag); };
}

// The objects of format 1 (80: AIP then AFL) or format 2 (77 with 82 and
// 94); nullopt when the answer is neither.
std::optional<std::vector<Tlv>> gpo_objects(const Bytes &response) {
  std::vector<Tlv> objects;
  if (!tlv_decode(response, objects) || objects.size() != 1) return std::nullopt;
  const Tlv &top = objects[0];
  if (top.tag == 0x80) {
    // Format 1 needs at least the two AIP bytes, and the rest, possibly empty, is the AFL. For
    // example, value 19 80 08 01 01 00 gives 82 = 19 80 and 94 = 08 01 01 00.
    if (top.value.size() < 2) return std::nullopt;
    std::span<const uint8_t> value(top.value);
    return std::vector<Tlv>{{0x82, Bytes(value.begin(), value.begin() + 2), {}},
                            {0x94, Bytes(value.begin() + 2, value.end()), {}}};
  }
  if (top.tag != 0x77 || !tlv_find(top.children, 0x82) || !tlv_find(top.children, 0x94)) return std::nullopt;
  return top.children;
}

}  // namespace

Initiation initiate_application(TransactionContext &ctx) {
  ctx.trace.step("initiate application processing");
  // Cleared first, so a card without a PDOL gets empty command data rather than an earlier run's.
  ctx.pdol_data.clear();
  if (auto pdol_raw = ctx.data.get(0x9F38)) {
    std::vector<DolEntry> pdol;
    if (!dol_parse(*pdol_raw, pdol)) {
      card_error(ctx, "malformed PDOL");
      return Initiation::Ended;
    }
    ctx.pdol_data = dol_build(pdol, store_source(ctx.data));
  }
  CardReply reply;
  if (!command::get_processing_options(ctx.card, ctx.pdol_data, reply)) {
    card_error(ctx, "no answer to GET PROCESSING OPTIONS");
    return Initiation::Ended;
  }
  // Checked before reply.ok(), because 6985 is not a success but must not become a card error.
  if (reply.sw == 0x6985) return Initiation::ConditionsNotSatisfied;
  if (!reply.ok()) {
    card_error(ctx, "GET PROCESSING OPTIONS refused");
    return Initiation::Ended;
  }
  auto objects = gpo_objects(reply.data);
  if (!objects) {
    card_error(ctx, "malformed GET PROCESSING OPTIONS response");
    return Initiation::Ended;
  }
  if (store_card_objects(ctx, *objects, Repeats::InTransaction, "GET PROCESSING OPTIONS answer") == Flow::End)
    return Initiation::Ended;
  return Initiation::Done;
}

}  // namespace emv::kernel
