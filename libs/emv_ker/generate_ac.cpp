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

// Format 1 (80: CID, ATC, AC, issuer data) or format 2 (77 template).
bool parse_response(TransactionContext &ctx, const Bytes &data, std::vector<Tlv> &objects) {
  DataStore &store = ctx.data;
  std::vector<Tlv> top;
  if (!tlv_decode(data, top) || top.size() != 1) return false;
  if (top[0].tag == 0x80) {
    const Bytes &v = top[0].value;
    if (v.size() < 11) return false;
    store.set(0x9F27, std::span(v).first(1));
    store.set(0x9F36, std::span(v).subspan(1, 2));
    store.set(0x9F26, std::span(v).subspan(3, 8));
    if (v.size() > 11) store.set(0x9F10, std::span(v).subspan(11));
    objects.clear();
    return true;
  }
  if (top[0].tag != 0x77) return false;
  objects = top[0].children;
  auto valid = [&](uint32_t tag, size_t length) {
    const Tlv *found = tlv_find(objects, tag);
    return found && found->value.size() == length;
  };
  if (!valid(0x9F27, 1) || !valid(0x9F36, 2) || (!tlv_find(objects, 0x9F4B) && !valid(0x9F26, 8))) return false;
  store_card_objects(ctx, objects);
  return true;
}

// AAC < TC < ARQC: the card may lower the request, never raise it.
int rank(uint8_t type) { return type == 0x00 ? 0 : type == 0x40 ? 1 : 2; }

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
  std::vector<Tlv> objects;
  if (!parse_response(ctx, reply.data, objects)) return card_error(ctx, "malformed GENERATE AC response");
  auto cid_value = ctx.data.get(0x9F27);
  if (!cid_value || cid_value->size() != 1) return card_error(ctx, "no cryptogram information data");
  cid = (*cid_value)[0];
  uint8_t type = cid & kCidTypeMask;
  if (type == kCidTypeMask || rank(type) > rank(static_cast<uint8_t>(requested)) ||
      (round == AcRound::Second && type == static_cast<uint8_t>(Cryptogram::Arqc)))
    return card_error(ctx, "GENERATE AC gave a cryptogram not asked for");
  if (cda && type != static_cast<uint8_t>(Cryptogram::Aac) && !verify_cda(ctx, objects, signed_cdol_data(ctx, round))) {
    set_tvr(ctx.data, tvr::kCdaFailed);
    cid = static_cast<uint8_t>(Cryptogram::Aac);
  }
  return Flow::Continue;
}

}  // namespace emv::kernel
