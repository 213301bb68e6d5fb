/*
 * Builds the list of card applications the terminal supports and selects one. The card's PSE
 * directory is read first. Only when it yields no candidate is each terminal AID tried by SELECT,
 * with SELECT next for partial AIDs. Candidates are sorted by priority, then offered to the
 * cardholder callback and selected by a final SELECT; refused ones are dropped until one is
 * selected or none is left.
 */
#include "libs/emv_ker/app_selection.h"

#include <algorithm>

#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/result_codes.h"

namespace emv::kernel {
namespace {

constexpr std::string_view kPseName = "1PAY.SYS.DDF01";
// Bounds against a card that never says "no more".
constexpr uint8_t kMaxDirectoryRecords = 16;
constexpr int kMaxSelectNext = 16;
constexpr uint16_t kSwCardBlocked = 0x6A81;
constexpr uint16_t kSwRecordNotFound = 0x6A83;

std::optional<Bytes> find_value(const std::vector<Tlv> &objects, uint32_t tag) {
  const Tlv *found = tlv_find(objects, tag);
  if (!found) return std::nullopt;
  return found->value;
}

// The priority indicator 87 counts only when it is exactly one byte; otherwise 0, which
// order_candidates ranks last.
uint8_t priority_of(const std::vector<Tlv> &objects) {
  auto value = find_value(objects, 0x87);
  return value && value->size() == 1 ? (*value)[0] : 0;
}

// Parsed FCI of a SELECT answer; false when it is no 6F template.
bool parse_fci(const Bytes &data, std::vector<Tlv> &objects) {
  return tlv_decode(data, objects) && !objects.empty() && objects[0].tag == 0x6F;
}

// Only ADF names (4F) inside entries 61 of record templates 70 count, and only if a terminal AID
// matches them.
void add_directory_entries(const TerminalSetup &setup, const std::vector<Tlv> &record,
                           std::vector<Candidate> &candidates) {
  for (const Tlv &object : record) {
    if (object.tag != 0x70) continue;
    for (const Tlv &entry : object.children) {
      if (entry.tag != 0x61) continue;
      auto name = find_value(entry.children, 0x4F);
      if (!name) continue;
      const SupportedAid *aid = match_aid(setup, *name);
      if (!aid) continue;
      candidates.push_back({*name, priority_of(entry.children), aid});
    }
  }
}

enum class Directory { Read, Unusable, CardBlocked, CardFailed };

Directory read_directory(TransactionContext &ctx, std::vector<Candidate> &candidates) {
  CardReply reply;
  std::string_view name = kPseName;
  if (!command::select(ctx.card, {reinterpret_cast<const uint8_t *>(name.data()), name.size()}, false, reply))
    return Directory::CardFailed;
  if (reply.sw == kSwCardBlocked) return Directory::CardBlocked;
  std::vector<Tlv> fci;
  // A PSE that is absent, answers other than 9000 or gives no 6F FCI is no error: the caller falls
  // back to the AID list.
  if (!reply.ok() || !parse_fci(reply.data, fci)) return Directory::Unusable;
  auto sfi = find_value(fci, 0x88);
  // The SFI of the directory file must be one byte from 1 to 30.
  if (!sfi || sfi->size() != 1 || (*sfi)[0] < 1 || (*sfi)[0] > 30) return Directory::Unusable;
  for (uint8_t record = 1; record <= kMaxDirectoryRecords; ++record) {
    if (!command::read_record(ctx.card, (*sfi)[0], record, reply)) return Directory::CardFailed;
    // 6A83 is the normal end of the directory; at most 16 records are read in any case.
    if (reply.sw == kSwRecordNotFound) break;
    std::vector<Tlv> objects;
    // A bad record discards all candidates read so far, so the AID list starts from an empty list.
    if (!reply.ok() || !tlv_decode(reply.data, objects)) {
      candidates.clear();
      return Directory::Unusable;
    }
    add_directory_entries(ctx.setup, objects, candidates);
  }
  return Directory::Read;
}

// One terminal AID tried by SELECT (and SELECT next for partial matches).
bool try_terminal_aid(TransactionContext &ctx, const SupportedAid &aid, std::vector<Candidate> &candidates,
                      bool &blocked) {
  CardReply reply;
  bool next = false;
  for (int i = 0; i < kMaxSelectNext; ++i, next = true) {
    if (!command::select(ctx.card, aid.aid, next, reply)) return false;
    // Only a 6A81 to the plain SELECT, with no candidate found yet, marks the card blocked;
    // read_aid_list then ends with a card error.
    if (reply.sw == kSwCardBlocked && !next && candidates.empty()) blocked = true;
    // 6283: the application is blocked; with partial selection the next one may not be.
    if (!reply.ok() && reply.sw != 0x6283) return true;
    std::vector<Tlv> fci;
    auto name = parse_fci(reply.data, fci) ? find_value(fci, 0x84) : std::nullopt;
    if (!name) return true;
    bool exact = *name == aid.aid;
    // Only a 9000 answer adds a candidate, and only when this AID is the first terminal AID in
    // setup order that matches the name.
    if (reply.ok() && match_aid(ctx.setup, *name) == &aid)
      candidates.push_back({*name, priority_of(fci), &aid});
    if (!aid.partial || exact) return true;
  }
  return true;
}

Flow read_aid_list(TransactionContext &ctx, std::vector<Candidate> &candidates) {
  for (const SupportedAid &aid : ctx.setup.aids) {
    bool blocked = false;
    if (!try_terminal_aid(ctx, aid, candidates, blocked)) return card_error(ctx, "no answer to SELECT");
    if (blocked) return card_error(ctx, "card blocked");
  }
  return Flow::Continue;
}

// Needs a non-empty list. More than one candidate, or bit 8 of the only one's priority, calls for
// the cardholder.
bool needs_cardholder(const std::vector<Candidate> &candidates) {
  return candidates.size() > 1 || (candidates[0].priority & 0x80) != 0;
}

Flow cardholder_choice(TransactionContext &ctx, const std::vector<Candidate> &candidates, size_t &chosen) {
  chosen = 0;
  auto select_app = ctx.callbacks.get<emv_fSelApp_t>(EMV_CB_SEL_APP);
  // Without the callback nobody can choose: the first in priority order goes.
  if (!select_app || !needs_cardholder(candidates)) return Flow::Continue;
  uint8_t index = select_app(static_cast<uint32_t>(candidates.size()), 0, 0, 0, 0, 0);
  if (is_cancel(index)) return cancelled(ctx, "emv_fSelApp");
  // An index outside the list leaves the first candidate chosen.
  if (index < candidates.size()) chosen = index;
  return Flow::Continue;
}

enum class Selection { Selected, Refused, Ended };

Selection select_candidate(TransactionContext &ctx, const Candidate &candidate) {
  CardReply reply;
  if (!command::select(ctx.card, candidate.adf_name, false, reply)) {
    card_error(ctx, "no answer to final SELECT");
    return Selection::Ended;
  }
  std::vector<Tlv> fci;
  if (!reply.ok() || !parse_fci(reply.data, fci)) return Selection::Refused;
  auto name = find_value(fci, 0x84);
  // The card must answer with the DF name that was asked for; otherwise the candidate is refused
  // and dropped.
  if (!name || *name != candidate.adf_name) return Selection::Refused;
  // Stored only now: nothing of a refused application reaches the next.
  if (store_card_objects(ctx, fci, Repeats::InAnswer, "final SELECT answer") == Flow::End) return Selection::Ended;
  ctx.data.set(0x4F, candidate.adf_name);
  ctx.data.set(0x9F06, candidate.terminal_aid->aid);
  ctx.data.set(0x9F09, candidate.terminal_aid->app_version);
  return Selection::Selected;
}

}  // namespace

// First terminal AID in setup order that equals the name or, when partial, is a proper prefix of
// it: a 5-byte partial AID matches a 7-byte name starting with those bytes.
const SupportedAid *match_aid(const TerminalSetup &setup, std::span<const uint8_t> adf_name) {
  for (const SupportedAid &aid : setup.aids) {
    if (std::ranges::equal(aid.aid, adf_name)) return &aid;
    if (aid.partial && adf_name.size() > aid.aid.size() &&
        std::equal(aid.aid.begin(), aid.aid.end(), adf_name.begin()))
      return &aid;
  }
  return nullptr;
}

void order_candidates(std::vector<Candidate> &candidates) {
  // Rank is the low nibble of 87, with 0 ranked 16; the stable sort keeps equal ranks in found
  // order. Priorities 0x02, 0x00, 0x81 sort as 0x81, 0x02, 0x00.
  auto rank = [](const Candidate &c) { return (c.priority & 0x0F) == 0 ? 16 : (c.priority & 0x0F); };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate &a, const Candidate &b) { return rank(a) < rank(b); });
}

Flow build_candidate_list(TransactionContext &ctx, std::vector<Candidate> &candidates) {
  ctx.trace.step("application selection");
  candidates.clear();
  switch (read_directory(ctx, candidates)) {
    case Directory::CardFailed: return card_error(ctx, "no answer during directory selection");
    case Directory::CardBlocked: return card_error(ctx, "card blocked");
    case Directory::Unusable:
    case Directory::Read: break;
  }
  if (candidates.empty() && read_aid_list(ctx, candidates) == Flow::End) return Flow::End;
  if (candidates.empty()) return finish(ctx, result::kNotAccepted, "no application of the card is supported");
  order_candidates(candidates);
  return Flow::Continue;
}

Flow final_selection(TransactionContext &ctx, std::vector<Candidate> &candidates, size_t &chosen) {
  while (!candidates.empty()) {
    if (cardholder_choice(ctx, candidates, chosen) == Flow::End) return Flow::End;
    switch (select_candidate(ctx, candidates[chosen])) {
      case Selection::Selected: return Flow::Continue;
      case Selection::Ended: return Flow::End;
      case Selection::Refused: break;
    }
    // A refused candidate is removed and the choice is made again over the rest.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return finish(ctx, result::kNotAccepted, "no application could be selected");
}

}  // namespace emv::kernel
