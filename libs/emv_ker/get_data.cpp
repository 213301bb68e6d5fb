/*
 * Reads one primitive object from the card with GET DATA. A status word other than 9000 means the
 * card did not give it, while a 9000 reply that is not exactly that one well-formed object ends
 * with a card error.
 */
#include "libs/emv_ker/get_data.h"

#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/data_dictionary.h"

namespace emv::kernel {

Flow read_card_data(TransactionContext &ctx, uint16_t tag, std::optional<Bytes> &value) {
  // Reset first, so a caller never sees an earlier read's value when the card withholds the object
  // or the call ends.
  value.reset();
  CardReply reply;
  if (!command::get_data(ctx.card, tag, reply)) return card_error(ctx, "no answer to GET DATA");
  if (!reply.ok()) return Flow::Continue;
  std::vector<Tlv> objects;
  std::string where = "GET DATA " + tag_text(tag) + " answer";
  if (!tlv_decode(reply.data, objects) || objects.size() != 1 || objects[0].tag != tag)
    return card_error(ctx, where + " is not the object asked for");
  if (auto fault = card_data_fault(tag, objects[0].value)) return card_error(ctx, where + " malformed: " + *fault);
  value = objects[0].value;
  return Flow::Continue;
}

}  // namespace emv::kernel
