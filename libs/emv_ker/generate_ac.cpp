#include "libs/emv_ker/generate_ac.h"

#include <algorithm>

#include "libs/emv/crypto.h"
#include "libs/emv/dol.h"
#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/oda.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

constexpr uint8_t kRequestCdaSignature = 0x10;
constexpr uint32_t kTagTcHash = 0x98;

// The TC hash value (98) for a CDOL that asks for it, from the card's TDOL
// or else the terminal's default one.
void prepare_tc_hash(TransactionContext &ctx, const std::vector<DolEntry> &cdol) {
  if (std::ranges::none_of(cdol, [](const DolEntry &e) { return e.tag == kTagTcHash; })) return;
  auto card_tdol = ctx.data.get(0x97);
  if (!card_tdol && !ctx.setup.default_tdol.empty()) set_tvr(ctx.data, tvr::kDefaultTdolUsed);
  std::vector<DolEntry> tdol;
  if (!dol_parse(card_tdol.value_or(ctx.setup.default_tdol), tdol)) tdol.clear();
  ctx.data.set(kTagTcHash, sha1(dol_build(tdol, [&](uint32_t tag) { return ctx.data.get(tag); })));
}

bool build_cdol_data(TransactionContext &ctx, AcRound round, Bytes &out) {
  auto raw = ctx.data.get(round == AcRound::First ? 0x8C : 0x8D);
  std::vector<DolEntry> cdol;
  if (!raw || !dol_parse(*raw, cdol)) return false;
  prepare_tc_hash(ctx, cdol);
  out = dol_build(cdol, [&](uint32_t tag) { return ctx.data.get(tag); });
  return true;
}

Tlv primitive(uint32_t tag, std::span<const uint8_t> value) { return {tag, Bytes(value.begin(), value.end()), {}}; }

// The objects of format 1 (80: CID, ATC, AC, issuer data) or format 2 (77
// template); nullopt when the answer is neither or lacks CID, ATC, or the
// cryptogram (which CDA carries in its signature instead).
std::optional<std::vector<Tlv>> response_objects(const Bytes &data) {
  std::vector<Tlv> top;
  if (!tlv_decode(data, top) || top.size() != 1) return std::nullopt;
  if (top[0].tag == 0x80) {
    std::span<const uint8_t> v(top[0].value);
    if (v.size() < 11) return std::nullopt;
    std::vector<Tlv> objects{primitive(0x9F27, v.first(1)), primitive(0x9F36, v.subspan(1, 2)),
                             primitive(0x9F26, v.subspan(3, 8))};
    if (v.size() > 11) objects.push_back(primitive(0x9F10, v.subspan(11)));
    return objects;
  }
  if (top[0].tag != 0x77) return std::nullopt;
  const std::vector<Tlv> &objects = top[0].children;
  auto has = [&](uint32_t tag) { return tlv_find(objects, tag) != nullptr; };
  if (!has(0x9F27) || !has(0x9F36) || (!has(0x9F4B) && !has(0x9F26))) return std::nullopt;
  return objects;
}

// EMV Book 3, 6.5.5: the card answers with the cryptogram asked for or a
// lower one in the order AAC < ARQC < TC, never a higher one.
int rank(uint8_t type) {
  switch (static_cast<Cryptogram>(type)) {
    case Cryptogram::Aac: return 0;
    case Cryptogram::Arqc: return 1;
    case Cryptogram::Tc: return 2;
  }
  return 3;  // the reserved type, above any request
}

// The second GENERATE AC completes the transaction: a TC or an AAC only.
bool allowed_answer(AcRound round, Cryptogram requested, uint8_t type) {
  if (round == AcRound::Second && type == static_cast<uint8_t>(Cryptogram::Arqc)) return false;
  return rank(type) <= rank(static_cast<uint8_t>(requested));
}

Bytes signed_cdol_data(const TransactionContext &ctx, AcRound round) {
  Bytes data = ctx.cdol1_data;
  if (round == AcRound::Second) data.insert(data.end(), ctx.cdol2_data.begin(), ctx.cdol2_data.end());
  return data;
}

}  // namespace

Flow generate_ac(TransactionContext &ctx, AcRound round, Cryptogram requested, uint8_t &cid) {
  ctx.trace.step(round == AcRound::First ? "first generate ac" : "second generate ac");
  Bytes &cdol_data = round == AcRound::First ? ctx.cdol1_data : ctx.cdol2_data;
  if (!build_cdol_data(ctx, round, cdol_data)) return card_error(ctx, "malformed CDOL");
  bool cda = ctx.oda == OdaMethod::Cda && ctx.cda_key_ready && requested != Cryptogram::Aac;
  uint8_t p1 = static_cast<uint8_t>(requested) | (cda ? kRequestCdaSignature : 0);
  CardReply reply;
  if (!command::generate_ac(ctx.card, p1, cdol_data, reply)) return card_error(ctx, "no answer to GENERATE AC");
  if (round == AcRound::First) set_tsi(ctx.data, tsi::kCardRiskManagementPerformed);
  if (!reply.ok()) return card_error(ctx, "GENERATE AC refused");
  auto objects = response_objects(reply.data);
  if (!objects) return card_error(ctx, "malformed GENERATE AC response");
  if (store_card_objects(ctx, *objects, Repeats::InAnswer, "GENERATE AC answer") == Flow::End) return Flow::End;
  cid = tlv_find(*objects, 0x9F27)->value[0];
  if (!allowed_answer(round, requested, cid & kCidTypeMask))
    return card_error(ctx, "GENERATE AC gave a cryptogram above the one asked for");
  if (cda && (cid & kCidTypeMask) != static_cast<uint8_t>(Cryptogram::Aac) &&
      !verify_cda(ctx, *objects, signed_cdol_data(ctx, round))) {
    set_tvr(ctx.data, tvr::kCdaFailed);
    cid = static_cast<uint8_t>(Cryptogram::Aac);
  }
  return Flow::Continue;
}

}  // namespace emv::kernel
