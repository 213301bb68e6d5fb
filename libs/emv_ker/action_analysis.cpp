/*
 * Picks the cryptogram for the first GENERATE AC by testing the TVR against terminal and issuer
 * action codes. Denial is tested first, then the terminal type's online capability decides between
 * the online codes and the default codes. Each test ORs a terminal code with the matching issuer
 * code and asks whether any TVR bit hits the result.
 */
#include "libs/emv_ker/action_analysis.h"

#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

enum class OnlineCapability { OnlineOnly, OfflineWithOnline, OfflineOnly };

// Terminal type (9F35), second digit: 1/4 online only, 2/5 both, 3/6 offline only.
OnlineCapability capability(const DataStore &data) {
  // An absent 9F35 reads as type digit 0 and so as a terminal with both capabilities; 0x22 gives
  // digit 2, also both.
  Bytes type = data.get(0x9F35).value_or(Bytes{0});
  switch (type.empty() ? 0 : type[0] & 0x0F) {
    case 1: case 4: return OnlineCapability::OnlineOnly;
    case 3: case 6: return OnlineCapability::OfflineOnly;
    default: return OnlineCapability::OfflineWithOnline;
  }
}

// An absent issuer code counts as all bits set, except for denial (none set).
Bytes issuer_code(const DataStore &data, uint32_t tag, uint8_t absent) {
  Bytes code = data.get(tag).value_or(Bytes(5, absent));
  code.resize(5, absent);
  return code;
}

bool tvr_matches(const DataStore &data, const Bytes &terminal_code, uint32_t issuer_tag, uint8_t absent) {
  Bytes tvr = data.get(kTagTvr).value_or(Bytes(5, 0));
  tvr.resize(5, 0);
  Bytes issuer = issuer_code(data, issuer_tag, absent);
  // terminal_code must hold 5 bytes. Example: TVR byte 0x08, terminal byte 0x00, issuer byte 0x08
  // gives a match.
  for (size_t i = 0; i < 5; ++i)
    if (tvr[i] & (terminal_code[i] | issuer[i])) return true;
  return false;
}

}  // namespace

bool terminal_offline_only(const DataStore &data) { return capability(data) == OnlineCapability::OfflineOnly; }

Cryptogram default_action(const TransactionContext &ctx) {
  return tvr_matches(ctx.data, ctx.setup.tac_default, 0x9F0D, 0xFF) ? Cryptogram::Aac : Cryptogram::Tc;
}

Cryptogram terminal_action_analysis(TransactionContext &ctx) {
  ctx.trace.step("terminal action analysis");
  if (tvr_matches(ctx.data, ctx.setup.tac_denial, 0x9F0E, 0x00)) return Cryptogram::Aac;
  switch (capability(ctx.data)) {
    case OnlineCapability::OnlineOnly: return Cryptogram::Arqc;
    case OnlineCapability::OfflineOnly: return default_action(ctx);
    case OnlineCapability::OfflineWithOnline: break;
  }
  return tvr_matches(ctx.data, ctx.setup.tac_online, 0x9F0F, 0xFF) ? Cryptogram::Arqc : Cryptogram::Tc;
}

}  // namespace emv::kernel
