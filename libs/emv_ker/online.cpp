/*
 * Runs online processing through the registered host-swap callback. From the host's TLV answer it
 * stores the response code (8A), issuer authentication data (91) and issuer scripts (71, 72), and
 * turns the code into a TC or AAC decision. When there is no usable answer, the default action
 * decides and 8A becomes Y3 or Z3. Reasons are no callback, an offline-only terminal, a non-zero
 * result, an empty or oversized answer, or no valid 8A. A cancel from the callback ends the flow.
 * After an answer, issuer authentication sends 91 to the card when the AIP asks for it.
 */
#include "libs/emv_ker/online.h"

#include <algorithm>

#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

constexpr uint8_t kAipIssuerAuthentication = 0x04;
// Authorisation response codes that approve.
constexpr std::string_view kApprovingCodes[] = {"00", "08", "10", "11"};

enum class HostAnswer { Given, None, Cancelled };

HostAnswer ask_host(TransactionContext &ctx, uint8_t cid, std::vector<Tlv> &objects) {
  auto host = ctx.callbacks.get<emv_fHostSwop_t>(EMV_CB_HOST_SWOP);
  // An offline-only terminal has no host to ask (EMV Book 3, 10.7: unable to go online).
  if (!host || terminal_offline_only(ctx.data)) return HostAnswer::None;
  // A reported length larger than this buffer is treated as no answer at the check below, so
  // nothing is read past it.
  uint8_t response[kIssuerResponseCapacity] = {};
  uint32_t length = 0, script_length_1 = 0, script_length_2 = 0;
  uint8_t answer = host(cid, 0, 0, response, &length, sizeof response, 0, &script_length_1, 0, 0, &script_length_2, 0);
  if (is_cancel(answer)) return HostAnswer::Cancelled;
  // Any non-zero result other than a cancel means unable to go online, as does an empty answer.
  if (answer != 0 || length == 0 || length > sizeof response) return HostAnswer::None;
  return tlv_decode(std::span(response, length), objects) ? HostAnswer::Given : HostAnswer::None;
}

bool store_response(TransactionContext &ctx, const std::vector<Tlv> &objects) {
  const Tlv *code = tlv_find(objects, 0x8A);
  if (!code || code->value.size() != 2) return false;
  ctx.data.set(0x8A, code->value);
  // scripts[0] gathers 71 templates and scripts[1] gathers 72 templates. For example, two 71
  // objects are concatenated into one stored 71 value holding both encodings.
  Bytes scripts[2];
  for (const Tlv &object : objects) {
    // Scripts are kept whole, in the issuer's order, for script processing.
    if (object.tag == 0x71 || object.tag == 0x72) {
      Bytes encoded = tlv_encode(object);
      Bytes &into = scripts[object.tag - 0x71];
      into.insert(into.end(), encoded.begin(), encoded.end());
    } else if (object.tag == 0x91) {
      // If 91 appears more than once, the last one is kept.
      ctx.data.set(0x91, object.value);
    }
  }
  for (uint32_t tag : {0x71u, 0x72u})
    if (!scripts[tag - 0x71].empty()) ctx.data.set(tag, scripts[tag - 0x71]);
  return true;
}

bool approved(const DataStore &data) {
  Bytes code = data.get(0x8A).value_or(Bytes{});
  // 8A is compared as two ASCII characters. For example, bytes 30 30 read as "00" and approve,
  // while 30 35 ("05") gives an AAC.
  std::string_view text(reinterpret_cast<const char *>(code.data()), code.size());
  return std::ranges::find(kApprovingCodes, text) != std::end(kApprovingCodes);
}

Flow issuer_authentication(TransactionContext &ctx) {
  auto data = ctx.data.get(0x91);
  // Without the AIP bit the card checks 91 itself, through CDOL2.
  if (!data || !(first_byte(ctx.data, 0x82) & kAipIssuerAuthentication)) return Flow::Continue;
  ctx.trace.step("issuer authentication");
  set_tsi(ctx.data, tsi::kIssuerAuthPerformed);
  // Issuer authentication data outside 8 to 16 bytes fails without any card command.
  if (data->size() < 8 || data->size() > 16) {
    set_tvr(ctx.data, tvr::kIssuerAuthFailed);
    return Flow::Continue;
  }
  CardReply reply;
  if (!command::external_authenticate(ctx.card, *data, reply))
    return card_error(ctx, "no answer to EXTERNAL AUTHENTICATE");
  // A refusal only sets the TVR bit; the transaction goes on.
  if (!reply.ok()) set_tvr(ctx.data, tvr::kIssuerAuthFailed);
  return Flow::Continue;
}

void unable_to_go_online(TransactionContext &ctx, Cryptogram &decision) {
  decision = default_action(ctx);
  // Y3 and Z3 mark an offline approval or decline after the terminal could not go online.
  std::string_view code = decision == Cryptogram::Tc ? "Y3" : "Z3";
  ctx.data.set(0x8A, std::span(reinterpret_cast<const uint8_t *>(code.data()), code.size()));
}

}  // namespace

Flow online_processing(TransactionContext &ctx, uint8_t cid, Cryptogram &decision) {
  ctx.trace.step("online processing");
  std::vector<Tlv> response;
  HostAnswer answer = ask_host(ctx, cid, response);
  if (answer == HostAnswer::Cancelled) return cancelled(ctx, "emv_fHostSwop");
  // An answer without a two-byte 8A is handled like no answer; store_response returns before
  // storing anything.
  if (answer == HostAnswer::None || !store_response(ctx, response)) {
    unable_to_go_online(ctx, decision);
    return Flow::Continue;
  }
  decision = approved(ctx.data) ? Cryptogram::Tc : Cryptogram::Aac;
  return issuer_authentication(ctx);
}

}  // namespace emv::kernel
