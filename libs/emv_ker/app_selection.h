// Application selection: the candidate list from the card's PSE directory,
// else from the terminal's AID list, the cardholder's choice and the final
// SELECT.
#pragma once

#include <vector>

#include "libs/emv_ker/context.h"

namespace emv::kernel {

struct Candidate {
  Bytes adf_name;
  uint8_t priority = 0;  // 87: bit 8 = confirmation required, bits 1-4 = order
  const SupportedAid *terminal_aid = nullptr;
};

// Candidates in the order offered to the cardholder.
Flow build_candidate_list(TransactionContext &ctx, std::vector<Candidate> &candidates);
// Lets the cardholder choose when needed, selects the application and stores
// its FCI; candidates the card refuses are dropped. Ends with 0x55 when none
// is left. chosen is the index the cardholder took.
Flow final_selection(TransactionContext &ctx, std::vector<Candidate> &candidates, size_t &chosen);
// Orders by priority, those without priority last.
void order_candidates(std::vector<Candidate> &candidates);
// The terminal AID a card application matches, or nullptr.
const SupportedAid *match_aid(const TerminalSetup &setup, std::span<const uint8_t> adf_name);

}  // namespace emv::kernel
