/*
 * Each function builds its command with the matching emv builder and sends it through
 * CardChannel::transmit, so 61xx and 6Cxx handling applies to every command. The return value is
 * transmit's; the reply's status word is left to the caller.
 */
#include "libs/emv_ker/card_commands.h"

namespace emv::kernel::command {

bool select(CardChannel &card, std::span<const uint8_t> name, bool next, CardReply &reply) {
  return card.transmit(select_by_name(name, next), reply);
}

bool read_record(CardChannel &card, uint8_t sfi, uint8_t record, CardReply &reply) {
  return card.transmit(emv::read_record(sfi, record), reply);
}

bool get_processing_options(CardChannel &card, std::span<const uint8_t> pdol_data, CardReply &reply) {
  return card.transmit(emv::get_processing_options(pdol_data), reply);
}

bool get_data(CardChannel &card, uint16_t tag, CardReply &reply) { return card.transmit(emv::get_data(tag), reply); }

bool internal_authenticate(CardChannel &card, std::span<const uint8_t> ddol_data, CardReply &reply) {
  return card.transmit(emv::internal_authenticate(ddol_data), reply);
}

bool generate_ac(CardChannel &card, uint8_t reference_control, std::span<const uint8_t> cdol_data,
                 CardReply &reply) {
  return card.transmit(emv::generate_ac(reference_control, cdol_data), reply);
}

bool external_authenticate(CardChannel &card, std::span<const uint8_t> issuer_auth_data, CardReply &reply) {
  return card.transmit(emv::external_authenticate(issuer_auth_data), reply);
}

}  // namespace emv::kernel::command
