// Card life cycle, command dispatch, selection and the reading commands.
// The transaction commands are in card_transaction.cpp.
#include <algorithm>
#include <array>

#include "libs/card/status_words.h"
#include "libs/card/virtual_card.h"

namespace emv::card {

namespace {

constexpr std::string_view pse_name = "1PAY.SYS.DDF01";
constexpr uint8_t pse_directory_sfi = 1;
// CLA values accepted by dispatch; each INS is bound to exactly one of them.
constexpr uint8_t inter_industry = 0x00;
constexpr uint8_t proprietary = 0x80;

// A reply with no data, only the status word.
ResponseApdu status(uint16_t sw) { return ResponseApdu{{}, sw}; }

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

void append(Bytes &out, std::span<const uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

void append_tlv(Bytes &out, uint32_t tag, std::span<const uint8_t> value) { append(out, tlv_encode(tag, value)); }

// An empty prefix matches every command, which matters for canned answers; SELECT rejects empty
// names before using this.
bool starts_with(std::span<const uint8_t> whole, std::span<const uint8_t> prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The A5 template names SFI 1 (tag 88), the file from which read_record serves directory entries
// while the PSE is selected.
Bytes pse_fci() {
  Bytes proprietary_template;
  append_tlv(proprietary_template, 0x88, Bytes{pse_directory_sfi});
  Bytes fci;
  append_tlv(fci, 0x84, as_bytes(pse_name));
  append_tlv(fci, 0xA5, proprietary_template);
  return tlv_encode(0x6F, fci);
}

// Priority 87 and language 5F2D are always present; label 50, PDOL 9F38 and the BF0C template
// holding 5F50 appear only when the application has them.
Bytes application_fci(const Application &app) {
  Bytes proprietary_template;
  if (!app.label.empty()) append_tlv(proprietary_template, 0x50, as_bytes(app.label));
  append_tlv(proprietary_template, 0x87, Bytes{app.priority});
  if (!app.pdol.empty()) append_tlv(proprietary_template, 0x9F38, app.pdol);
  append_tlv(proprietary_template, 0x5F2D, as_bytes(app.language));
  if (const Bytes *url = app.find(0x5F50)) append_tlv(proprietary_template, 0xBF0C, tlv_encode(0x5F50, *url));
  Bytes fci;
  append_tlv(fci, 0x84, app.aid);
  append_tlv(fci, 0xA5, proprietary_template);
  return tlv_encode(0x6F, fci);
}

// One directory entry per record: record n of the PSE file lists application n-1 in profile order.
Bytes directory_record(const Application &app) {
  Bytes entry;
  append_tlv(entry, 0x4F, app.aid);
  if (!app.label.empty()) append_tlv(entry, 0x50, as_bytes(app.label));
  append_tlv(entry, 0x87, Bytes{app.priority});
  return tlv_encode(0x70, tlv_encode(0x61, entry));
}

}  // namespace

VirtualCard::VirtualCard(Profile profile)
    : profile_(std::move(profile)), canned_seen_(profile_.answers.size(), 0), random_(std::random_device{}()) {}

Bytes VirtualCard::atr() const { return profile_.atr; }

// Power-on drops the whole session and restarts the canned occurrence counts; ATC, PIN tries and
// other state kept in profile_ carry over.
void VirtualCard::reset() {
  session_ = Session{};
  std::ranges::fill(canned_seen_, 0u);
  if (record_) record_->power_on(atr());
}

Bytes VirtualCard::transmit(std::span<const uint8_t> command) {
  // Taken before the command runs, so the recorder sees the application the command was sent to,
  // not one the command itself selects.
  const Application *before = selected_application();
  Bytes own = own_answer(command);
  // The own answer is always computed, so a canned answer replaces only the reply while counters,
  // PIN tries and selection still move on.
  Bytes answer = canned_answer(command).value_or(std::move(own));
  if (record_) record_->exchange(command, answer, before);
  return answer;
}

const Application *VirtualCard::selected_application() const {
  return session_.selected == Selected::Application ? &app() : nullptr;
}

// Every matching entry is counted, even after one is chosen; the first in profile order whose
// occurrence fits wins. Example: entries for prefix 80AE with occurrence 2, then 0. The first
// GENERATE AC takes the second entry, and the second GENERATE AC takes the first.
std::optional<Bytes> VirtualCard::canned_answer(std::span<const uint8_t> command) {
  std::optional<Bytes> chosen;
  for (size_t i = 0; i < profile_.answers.size(); ++i) {
    const CannedAnswer &canned = profile_.answers[i];
    if (!starts_with(command, canned.command)) continue;
    const unsigned seen = ++canned_seen_[i];
    if (!chosen && (canned.occurrence == 0 || canned.occurrence == seen)) chosen = canned.response;
  }
  return chosen;
}

Bytes VirtualCard::own_answer(std::span<const uint8_t> command) {
  try {
    Command c;
    // An APDU that does not decode answers 6700.
    if (!CommandApdu::decode(command, c)) return status(sw::wrong_length).encode();
    return dispatch(c).encode();
  } catch (...) {
    // Only memory exhaustion gets here; a card answers, it does not abort.
    return status(sw::no_precise_diagnosis).encode();
  }
}

// An unknown CLA or unknown INS gives 6E00 or 6D00. A known INS under the other CLA also gives
// 6E00: for example 00 AE, since GENERATE AC is bound only to CLA 80.
VirtualCard::Reply VirtualCard::dispatch(const Command &c) {
  struct Handler {
    uint8_t cla;
    uint8_t ins;
    Reply (VirtualCard::*run)(const Command &);
  };
  static constexpr std::array<Handler, 9> handlers{{
      {inter_industry, 0xA4, &VirtualCard::select},
      {inter_industry, 0xB2, &VirtualCard::read_record},
      {proprietary, 0xCA, &VirtualCard::get_data},
      {inter_industry, 0x84, &VirtualCard::get_challenge},
      {proprietary, 0xA8, &VirtualCard::get_processing_options},
      {inter_industry, 0x20, &VirtualCard::verify},
      {inter_industry, 0x88, &VirtualCard::internal_authenticate},
      {proprietary, 0xAE, &VirtualCard::generate_ac},
      {inter_industry, 0x82, &VirtualCard::external_authenticate},
  }};
  if (c.cla != inter_industry && c.cla != proprietary) return status(sw::unknown_cla);
  auto it = std::ranges::find_if(handlers, [&](const Handler &h) { return h.ins == c.ins; });
  if (it == handlers.end()) return status(sw::unknown_ins);
  if (it->cla != c.cla) return status(sw::unknown_cla);
  return (this->*(it->run))(c);
}

VirtualCard::Reply VirtualCard::select(const Command &c) {
  // P2 00: first or only occurrence, 02: next occurrence of a partial name.
  if (c.p1 != 0x04 || (c.p2 != 0x00 && c.p2 != 0x02)) return status(sw::wrong_p1p2);
  // Any non-empty name up to 16 bytes is compared as a prefix of each AID, so a partial name
  // selects the first match.
  if (c.data.empty() || c.data.size() > 16) return status(sw::wrong_length);
  if (c.data == as_bytes(pse_name)) {
    if (!profile_.pse) return status(sw::file_not_found);
    // Selecting the PSE starts a fresh session, dropping the selected application and its session
    // state.
    session_ = Session{};
    session_.selected = Selected::Pse;
    return Reply{pse_fci(), sw::ok};
  }
  // A next-occurrence SELECT continues past the current application only if that application
  // matches the same partial name; otherwise the search starts from the first application. With
  // A000000003 matching two AIDs, P2 02 moves from the first to the second, and the next P2 02
  // answers 6A82.
  const bool next = c.p2 == 0x02 && session_.selected == Selected::Application &&
                    starts_with(profile_.applications[session_.app].aid, c.data);
  const size_t from = next ? session_.app + 1 : 0;
  for (size_t i = from; i < profile_.applications.size(); ++i) {
    if (!starts_with(profile_.applications[i].aid, c.data)) continue;
    session_ = Session{};
    session_.selected = Selected::Application;
    session_.app = i;
    return Reply{application_fci(profile_.applications[i]), sw::ok};
  }
  // A failed search leaves the current selection unchanged.
  return status(sw::file_not_found);
}

VirtualCard::Reply VirtualCard::read_record(const Command &c) {
  // P2: SFI in bits 8-4, 100 in bits 3-1 for "P1 is a record number".
  const uint8_t sfi = c.p2 >> 3;
  if (c.p1 == 0 || (c.p2 & 0x07) != 0x04 || sfi == 0) return status(sw::wrong_p1p2);
  if (!c.data.empty()) return status(sw::wrong_length);
  if (session_.selected == Selected::None) return status(sw::conditions_not_satisfied);
  if (session_.selected == Selected::Pse) {
    if (sfi != pse_directory_sfi) return status(sw::file_not_found);
    // Record 0 was rejected above, so p1 - 1 stays in range.
    if (c.p1 > profile_.applications.size()) return status(sw::record_not_found);
    return Reply{directory_record(profile_.applications[c.p1 - 1]), sw::ok};
  }
  const Application &a = app();
  // 6A82 marks an SFI with no records in this application, 6A83 a missing record in a known SFI.
  if (std::ranges::none_of(a.records, [&](const RecordLayout &r) { return r.sfi == sfi; }))
    return status(sw::file_not_found);
  const RecordLayout *layout = find_record(a, sfi, c.p1);
  if (!layout) return status(sw::record_not_found);
  return Reply{record_answer(a, *layout), sw::ok};
}

VirtualCard::Reply VirtualCard::get_data(const Command &c) {
  if (!c.data.empty()) return status(sw::wrong_length);
  if (session_.selected != Selected::Application) return status(sw::conditions_not_satisfied);
  // P1 P2 form the tag: 9F 36 is answered as 9F36 02 followed by the ATC, high byte first.
  const uint16_t tag = static_cast<uint16_t>(c.p1 << 8 | c.p2);
  auto counter = [](uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; };
  switch (tag) {
    case 0x9F36: return Reply{tlv_encode(tag, counter(app().atc)), sw::ok};
    case 0x9F13: return Reply{tlv_encode(tag, counter(app().last_online_atc)), sw::ok};
    // The PIN try counter belongs to the card, not to the selected application.
    case 0x9F17: return Reply{tlv_encode(tag, Bytes{profile_.pin.tries_left}), sw::ok};
    default: return status(sw::data_not_found);
  }
}

VirtualCard::Reply VirtualCard::get_challenge(const Command &c) {
  if (c.p1 != 0 || c.p2 != 0) return status(sw::wrong_p1p2);
  if (!c.data.empty()) return status(sw::wrong_length);
  // Each GET CHALLENGE replaces the stored challenge with 8 fresh bytes.
  session_.challenge = random_bytes(8);
  return Reply{*session_.challenge, sw::ok};
}

Bytes VirtualCard::random_bytes(size_t n) {
  Bytes out(n);
  // Drawn as int because uniform_int_distribution does not accept character-sized types.
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto &b : out) b = static_cast<uint8_t>(byte(random_));
  return out;
}

}  // namespace emv::card
