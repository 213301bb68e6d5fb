/*
 * Runs one contact transaction as a fixed list of steps, each returning Flow; the first to return
 * End stops the run, and the result is whatever ctx.result then holds. Selection loops over the
 * candidate list, restoring a snapshot and dropping the application whenever initiation reports
 * conditions not satisfied. Transaction data is fetched once, either before GET PROCESSING OPTIONS
 * when the PDOL needs it or after reading records, and a flag shared between those steps records
 * which. After the first cryptogram, an ARQC leads to online processing, issuer scripts around the
 * second GENERATE AC, and a result taken from its CID.
 */
#include "libs/emv_ker/transaction.h"

#include "libs/emv_ker/app_selection.h"
#include "libs/emv_ker/cvm.h"
#include "libs/emv_ker/generate_ac.h"
#include "libs/emv_ker/initiate.h"
#include "libs/emv_ker/issuer_scripts.h"
#include "libs/emv_ker/oda.h"
#include "libs/emv_ker/online.h"
#include "libs/emv_ker/read_records.h"
#include "libs/emv_ker/restrictions.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/risk_management.h"
#include "libs/emv_ker/terminal_data.h"

namespace emv::kernel {
namespace {

// Answer of the language callback meaning it filled in the two language bytes; any other answer
// that is not a cancel keeps ctx.language as it was.
constexpr uint8_t kLanguageGiven = 2;
constexpr uint8_t kArqc = static_cast<uint8_t>(Cryptogram::Arqc);

// What the selection of an application stores: its FCI (PDOL, language,
// label, priority, proprietary data), the terminal's data for its AID, the
// account type and language chosen, the PDOL data. Taken before final
// selection: when the card drops the application (GET PROCESSING OPTIONS
// 6985) the terminal goes back to the candidate list (EMV Book 1, 12.4;
// Book 3, 10.1), and nothing of it may reach the next application. The
// transaction data stays: the terminal asks for the amount once.
class SelectionSnapshot {
 public:
  explicit SelectionSnapshot(const TransactionContext &ctx)
      : language_(ctx.language), card_tags_(ctx.card_tags), pdol_data_(ctx.pdol_data) {
    data_.merge(ctx.data);
  }
  void restore(TransactionContext &ctx) const {
    ctx.data.restore(data_, transaction_data_tags());
    ctx.language = language_;
    ctx.card_tags = card_tags_;
    ctx.pdol_data = pdol_data_;
  }

 private:
  DataStore data_;
  Bytes language_;
  std::set<uint32_t> card_tags_;
  Bytes pdol_data_;
};

Flow power_on(TransactionContext &ctx, CardTransport &transport) {
  ctx.trace.step("power on");
  Bytes atr;
  if (!transport.power_on(atr)) return card_error(ctx, "no card answers");
  return Flow::Continue;
}

Flow card_analysis_steps(TransactionContext &ctx) {
  if (offline_data_authentication(ctx) == Flow::End) return Flow::End;
  processing_restrictions(ctx);
  if (cardholder_verification(ctx) == Flow::End) return Flow::End;
  return terminal_risk_management(ctx);
}

// Only reached after an ARQC: the online decision picks the cryptogram asked for in the second
// GENERATE AC, with scripts under tag 71 run before it and 72 after. When both calls go through,
// the result comes from the second CID, and Flow::End is returned either way to stop the step
// list.
Flow online_and_completion(TransactionContext &ctx, uint8_t first_cid) {
  Cryptogram decision = Cryptogram::Aac;
  if (online_processing(ctx, first_cid, decision) == Flow::End) return Flow::End;
  run_issuer_scripts(ctx, 0x71);
  uint8_t cid = 0;
  if (generate_ac(ctx, AcRound::Second, decision, cid) == Flow::End) return Flow::End;
  run_issuer_scripts(ctx, 0x72);
  ctx.result = result_after_second_ac(cid);
  return Flow::End;
}

Flow cryptogram_steps(TransactionContext &ctx) {
  uint8_t cid = 0;
  if (generate_ac(ctx, AcRound::First, terminal_action_analysis(ctx), cid) == Flow::End) return Flow::End;
  // Only the type bits are compared, so the advice bit and any other bit outside kCidTypeMask do
  // not affect whether the run goes online.
  if ((cid & kCidTypeMask) == kArqc) {
    ctx.online_requested = true;
    return online_and_completion(ctx, cid);
  }
  ctx.result = result_after_first_ac(cid);
  return Flow::End;
}

}  // namespace

// A TC approves and the advice bit is then ignored; any other type declines, in its advice variant
// when that bit is set.
uint8_t result_after_first_ac(uint8_t cid) {
  bool advice = cid & kCidAdvice;
  if ((cid & kCidTypeMask) == static_cast<uint8_t>(Cryptogram::Tc)) return result::kApproved;
  return advice ? result::kDeclinedAdvice : result::kDeclined;
}

uint8_t result_after_second_ac(uint8_t cid) {
  bool advice = cid & kCidAdvice;
  if ((cid & kCidTypeMask) == static_cast<uint8_t>(Cryptogram::Tc))
    return advice ? result::kOnlineApprovedAdvice : result::kOnlineApproved;
  return advice ? result::kOnlineDeclinedAdvice : result::kOnlineDeclined;
}

Flow language_and_account(TransactionContext &ctx, size_t chosen, size_t candidate_count) {
  Bytes preferences = ctx.data.get(0x5F2D).value_or(Bytes{});
  if (auto select_language = ctx.callbacks.get<emv_fSelLang_t>(EMV_CB_SEL_LANG)) {
    uint8_t language[2] = {};
    // The count passed is the number of two-byte language codes in 5F2D; an odd trailing byte is
    // dropped by the division, so 5 bytes give 2.
    uint8_t answer = select_language(static_cast<uint32_t>(preferences.size() / 2), language, sizeof language);
    if (is_cancel(answer)) return cancelled(ctx, "emv_fSelLang");
    if (answer == kLanguageGiven) ctx.language.assign(language, language + 2);
  }
  Bytes aid = ctx.data.get(0x4F).value_or(Bytes{});
  if (auto selected = ctx.callbacks.get<emv_fAppSelected_t>(EMV_CB_APP_SELECTED))
    selected(static_cast<uint32_t>(chosen), static_cast<uint32_t>(candidate_count),
             static_cast<uint32_t>(aid.size()), 0);
  if (auto account = ctx.callbacks.get<emv_fSelectAccount_t>(EMV_CB_SELECT_ACCOUNT)) {
    uint8_t type = account(0, 0, 0, 0);
    if (is_cancel(type)) return cancelled(ctx, "emv_fSelectAccount");
    ctx.data.set(0x5F57, Bytes{type});
  }
  return Flow::Continue;
}

Flow select_and_initiate(TransactionContext &ctx, bool &have_transaction_data) {
  std::vector<Candidate> candidates;
  if (build_candidate_list(ctx, candidates) == Flow::End) return Flow::End;
  for (;;) {
    // Taken anew on each pass, before final selection, so a rollback returns to the state just
    // before this candidate was tried.
    const SelectionSnapshot before(ctx);
    size_t chosen = 0;
    if (final_selection(ctx, candidates, chosen) == Flow::End) return Flow::End;
    if (language_and_account(ctx, chosen, candidates.size()) == Flow::End) return Flow::End;
    // The amount is asked for once, before GET PROCESSING OPTIONS only when
    // the card's PDOL wants it; else after the records, when the PAN is known.
    if (!have_transaction_data && pdol_needs_transaction_data(ctx.data)) {
      if (acquire_transaction_data(ctx) == Flow::End) return Flow::End;
      have_transaction_data = true;
    }
    switch (initiate_application(ctx)) {
      case Initiation::Done: return Flow::Continue;
      case Initiation::Ended: return Flow::End;
      case Initiation::ConditionsNotSatisfied:
        before.restore(ctx);
        // chosen indexes the current list, so erasing it shrinks the list seen by the next
        // final_selection; the loop is left only through Done or an End.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
        break;
    }
  }
}

uint8_t run_transaction(TransactionContext &ctx, CardTransport &transport, uint32_t sequence_counter,
                        const DataStore &presets) {
  ctx.trace.step("start");
  prepare_terminal_data(ctx, sequence_counter);
  // Merged after prepare_terminal_data, as the header has presets lie over the terminal's own
  // data.
  ctx.data.merge(presets);
  bool have_transaction_data = false;
  const std::function<Flow()> steps[] = {
      [&] { return power_on(ctx, transport); },
      [&] { return select_and_initiate(ctx, have_transaction_data); },
      [&] { return read_application_data(ctx); },
      [&] { return have_transaction_data ? Flow::Continue : acquire_transaction_data(ctx); },
      [&] { return card_analysis_steps(ctx); },
      [&] { return cryptogram_steps(ctx); },
  };
  // A step returning End skips the rest, but the closing trace lines below are written in every
  // case.
  for (const auto &step : steps)
    if (step() == Flow::End) break;
  // TVR, TSI and CVM results are traced only when they are present in the store.
  for (uint32_t tag : {0x95u, 0x9Bu, 0x9F34u})
    if (auto value = ctx.data.get(tag)) ctx.trace.data(tag, *value);
  ctx.trace.step("end");
  return ctx.result;
}

}  // namespace emv::kernel
