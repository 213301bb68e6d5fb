/*
 * Performs offline data authentication. The method (CDA, DDA or SDA) is picked from the AIP (82)
 * and the terminal capabilities (9F33). The issuer key is recovered and, for DDA and CDA, the ICC
 * key. SDA then checks the static signature and DDA runs INTERNAL AUTHENTICATE and checks its
 * signature. CDA keeps the ICC key in the context for verify_cda at GENERATE AC, which checks the
 * signed dynamic data and its transaction data hash before storing the cryptogram. Outcomes become
 * TVR bits through record_failure. The flow ends only through card_error, when INTERNAL
 * AUTHENTICATE gets no answer or is refused.
 */
#include "libs/emv_ker/oda.h"

#include <algorithm>

#include "libs/emv/crypto.h"
#include "libs/emv/dol.h"
#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/certificates.h"
#include "libs/emv_ker/data_dictionary.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

// AIP byte 1 and terminal capabilities byte 3.
constexpr uint8_t kAipSda = 0x40, kAipDda = 0x20, kAipCda = 0x01;
// Bits of the third byte of 9F33, matched pairwise with the AIP bits above.
constexpr uint8_t kTermSda = 0x80, kTermDda = 0x40, kTermCda = 0x08;

StatusBit failure_bit(OdaMethod method) {
  switch (method) {
    case OdaMethod::Sda: return tvr::kSdaFailed;
    case OdaMethod::Dda: return tvr::kDdaFailed;
    // authenticate only runs for SDA, DDA or CDA, because None returns earlier, so the default
    // here stands for CDA.
    default: return tvr::kCdaFailed;
  }
}

void record_failure(TransactionContext &ctx, Check check) {
  if (check == Check::Ok) return;
  // Missing data sets both the ICC-data-missing bit and the method's failure bit.
  if (check == Check::DataMissing) set_tvr(ctx.data, tvr::kIccDataMissing);
  set_tvr(ctx.data, failure_bit(ctx.oda));
}

// Issuer key, then (for DDA and CDA) ICC key.
Check recover_keys(TransactionContext &ctx, const Bytes &static_data, PublicKey &issuer, PublicKey &icc) {
  // A clock that gives no date leaves nothing valid.
  uint32_t today = date_number(ctx.today()).value_or(UINT32_MAX);
  Check check = recover_issuer_key(ctx.setup, ctx.data, today, issuer);
  // SDA needs only the issuer key, so icc is left untouched.
  if (check != Check::Ok || ctx.oda == OdaMethod::Sda) return check;
  return recover_icc_key(ctx.data, issuer, static_data, today, icc);
}

// The signature of an INTERNAL AUTHENTICATE answer: 80 value or 9F4B in 77.
std::optional<Bytes> dynamic_signature(const Bytes &response) {
  std::vector<Tlv> objects;
  if (!tlv_decode(response, objects) || objects.size() != 1) return std::nullopt;
  if (objects[0].tag == 0x80) return objects[0].value;
  if (objects[0].tag != 0x77) return std::nullopt;
  const Tlv *signature = tlv_find(objects[0].children, 0x9F4B);
  if (!signature) return std::nullopt;
  return signature->value;
}

bool store_dynamic_number(DataStore &data, const Bytes &dynamic) {
  // The first byte is the ICC dynamic number length, 2 to 8, and that many bytes must follow. For
  // example, 04 A1 B2 C3 D4 stores A1 B2 C3 D4 as 9F4C, while 04 A1 B2 is rejected.
  if (dynamic.empty() || dynamic[0] < 2 || dynamic[0] > 8 || dynamic.size() < 1u + dynamic[0]) return false;
  data.set(0x9F4C, std::span(dynamic).subspan(1, dynamic[0]));
  return true;
}

Flow dynamic_authentication(TransactionContext &ctx, const PublicKey &icc, Check &check) {
  // The card's DDOL is used; the setup's default DDOL applies only when 9F49 is absent.
  Bytes ddol_raw = ctx.data.get(0x9F49).value_or(ctx.setup.default_ddol);
  std::vector<DolEntry> ddol;
  // Without an unpredictable number in it, the signature proves nothing fresh.
  if (!dol_parse(ddol_raw, ddol) ||
      std::ranges::none_of(ddol, [](const DolEntry &e) { return e.tag == 0x9F37; })) {
    // No command is sent. DataMissing reaches record_failure, which sets the missing-data and
    // DDA-failed bits.
    check = Check::DataMissing;
    return Flow::Continue;
  }
  Bytes ddol_data = dol_build(ddol, [&](uint32_t tag) { return ctx.data.get(tag); });
  CardReply reply;
  if (!command::internal_authenticate(ctx.card, ddol_data, reply))
    return card_error(ctx, "no answer to INTERNAL AUTHENTICATE");
  // No status word but 9000 has a meaning for INTERNAL AUTHENTICATE; any
  // other is a processing error that ends the transaction (EMV Book 3, 6.3.5
  // and 6.5.9.4).
  if (!reply.ok()) return card_error(ctx, "INTERNAL AUTHENTICATE refused");
  // A signature that does not verify only fails DDA (EMV Book 2, 6.5.2).
  auto signature = dynamic_signature(reply.data);
  Bytes dynamic;
  // An answer in neither format counts as a failed signature, not as a card error.
  check = signature ? verify_dynamic_signature(icc, *signature, ddol_data, dynamic) : Check::Failed;
  // A signature that verifies but carries a badly sized dynamic number still fails DDA.
  if (check == Check::Ok && !store_dynamic_number(ctx.data, dynamic)) check = Check::Failed;
  return Flow::Continue;
}

Flow authenticate(TransactionContext &ctx) {
  Bytes static_data;
  PublicKey issuer, icc;
  Check check = Check::Failed;
  // When static_data_bad is set or the static data cannot be assembled, check stays Failed, no
  // keys are recovered and only the method's failure bit is set.
  if (!ctx.static_data_bad && static_data_to_authenticate(ctx, static_data))
    check = recover_keys(ctx, static_data, issuer, icc);
  if (check == Check::Ok && ctx.oda == OdaMethod::Sda) check = verify_static_signature(ctx.data, issuer, static_data);
  // dynamic_authentication writes its verdict into check; only its Flow::End stops the flow here.
  if (check == Check::Ok && ctx.oda == OdaMethod::Dda && dynamic_authentication(ctx, icc, check) == Flow::End)
    return Flow::End;
  if (check == Check::Ok && ctx.oda == OdaMethod::Cda) {
    // generate_ac asks the card for a CDA signature only when cda_key_ready is set.
    ctx.icc_key = icc;
    ctx.cda_key_ready = true;
  }
  record_failure(ctx, check);
  return Flow::Continue;
}

}  // namespace

OdaMethod choose_oda_method(const DataStore &data) {
  uint8_t aip = first_byte(data, 0x82);
  // A missing 9F33 reads as three zero bytes, so no method is chosen; a 9F33 shorter than three
  // bytes also gives None.
  Bytes caps = data.get(0x9F33).value_or(Bytes(3, 0));
  if (caps.size() < 3) return OdaMethod::None;
  // The order gives CDA priority over DDA over SDA. For example, AIP byte 0x61 with capabilities
  // byte 0x48 supports both CDA and DDA and yields Cda.
  if ((aip & kAipCda) && (caps[2] & kTermCda)) return OdaMethod::Cda;
  if ((aip & kAipDda) && (caps[2] & kTermDda)) return OdaMethod::Dda;
  if ((aip & kAipSda) && (caps[2] & kTermSda)) return OdaMethod::Sda;
  return OdaMethod::None;
}

Flow offline_data_authentication(TransactionContext &ctx) {
  ctx.trace.step("offline data authentication");
  ctx.oda = choose_oda_method(ctx.data);
  if (ctx.oda == OdaMethod::None) {
    set_tvr(ctx.data, tvr::kOdaNotPerformed);
    return Flow::Continue;
  }
  set_tsi(ctx.data, tsi::kOdaPerformed);
  // The TSI bit is set before the outcome is known, so it marks an attempt, whether it fails or
  // not.
  if (ctx.oda == OdaMethod::Sda) set_tvr(ctx.data, tvr::kSdaSelected);
  return authenticate(ctx);
}

bool verify_cda(TransactionContext &ctx, const std::vector<Tlv> &response, std::span<const uint8_t> cdol_data) {
  const Tlv *signature = tlv_find(response, 0x9F4B);
  const Tlv *cid = tlv_find(response, 0x9F27);
  // Without 9F37, an empty unpredictable number goes into the signature check.
  auto unpredictable = ctx.data.get(0x9F37).value_or(Bytes{});
  Bytes dynamic;
  if (!signature || !cid || cid->value.size() != 1 ||
      verify_dynamic_signature(ctx.icc_key, signature->value, unpredictable, dynamic) != Check::Ok)
    return false;
  // ICC dynamic data: number length, number, CID, cryptogram (8), transaction data hash (20).
  size_t number_length = dynamic.empty() ? 0 : dynamic[0];
  // After store_dynamic_number has accepted length N, the data must hold 1 + N + 1 (CID) + 8
  // (cryptogram) + 20 (hash) bytes, which is 38 for N = 8.
  if (!store_dynamic_number(ctx.data, dynamic) || dynamic.size() < 1 + number_length + 1 + 8 + 20) return false;
  // rest[0] is the CID, rest[1..8] the cryptogram and rest[9..28] the transaction data hash.
  std::span<const uint8_t> rest = std::span(dynamic).subspan(1 + number_length);
  if (rest[0] != cid->value[0]) return false;
  // The hash input is the PDOL data, then the CDOL data as passed, then every response object
  // except the signature, TLV-encoded in the response's order.
  Bytes hashed = ctx.pdol_data;
  hashed.insert(hashed.end(), cdol_data.begin(), cdol_data.end());
  for (const Tlv &object : response) {
    if (object.tag == 0x9F4B) continue;
    Bytes encoded = tlv_encode(object);
    hashed.insert(hashed.end(), encoded.begin(), encoded.end());
  }
  if (!std::ranges::equal(sha1(hashed), rest.subspan(9, 20))) return false;
  // The cryptogram is stored only after the CID and the hash have both matched.
  ctx.data.set(0x9F26, rest.subspan(1, 8));
  return true;
}

}  // namespace emv::kernel
