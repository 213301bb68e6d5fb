// The card commands the kernel sends, one function each. Each returns false
// when the card could not be reached; the status word is the caller's to judge.
#pragma once

#include "libs/emv_ker/card_channel.h"

namespace emv::kernel::command {

bool select(CardChannel &card, std::span<const uint8_t> name, bool next, CardReply &reply);
bool read_record(CardChannel &card, uint8_t sfi, uint8_t record, CardReply &reply);
bool get_processing_options(CardChannel &card, std::span<const uint8_t> pdol_data, CardReply &reply);
bool get_data(CardChannel &card, uint16_t tag, CardReply &reply);
bool internal_authenticate(CardChannel &card, std::span<const uint8_t> ddol_data, CardReply &reply);
bool generate_ac(CardChannel &card, uint8_t reference_control, std::span<const uint8_t> cdol_data,
                 CardReply &reply);
bool external_authenticate(CardChannel &card, std::span<const uint8_t> issuer_auth_data, CardReply &reply);

}  // namespace emv::kernel::command
