#include "libs/emv_ker/issuer_scripts.h"

#include "libs/emv_ker/tvr.h"

namespace emv::kernel {
namespace {

// 90xx, 62xx and 63xx: the card executed the command.
bool executed(uint16_t sw) {
  uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
  return sw1 == 0x90 || sw1 == 0x62 || sw1 == 0x63;
}

bool run_script(TransactionContext &ctx, const Tlv &script) {
  for (const Tlv &object : script.children) {
    if (object.tag != 0x86) continue;
    CommandApdu command;
    CardReply reply;
    if (!CommandApdu::decode(object.value, command) || !ctx.card.transmit(command, reply) || !executed(reply.sw))
      return false;
  }
  return true;
}

}  // namespace

void run_issuer_scripts(TransactionContext &ctx, uint32_t tag) {
  auto encoded = ctx.data.get(tag);
  if (!encoded) return;
  ctx.trace.step(tag == 0x71 ? "issuer scripts before second generate ac" : "issuer scripts after second generate ac");
  set_tsi(ctx.data, tsi::kScriptProcessingPerformed);
  std::vector<Tlv> scripts;
  bool failed = !tlv_decode(*encoded, scripts);
  // A failed script stops only itself; the issuer's other scripts still run.
  for (const Tlv &script : scripts) failed = !run_script(ctx, script) || failed;
  if (failed) set_tvr(ctx.data, tag == 0x71 ? tvr::kScriptFailedBeforeLastAc : tvr::kScriptFailedAfterLastAc);
}

}  // namespace emv::kernel
