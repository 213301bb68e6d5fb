// The transaction commands: GET PROCESSING OPTIONS, VERIFY, INTERNAL
// AUTHENTICATE, GENERATE AC and EXTERNAL AUTHENTICATE.
#include <algorithm>
#include <utility>

#include "libs/card/cryptogram.h"
#include "libs/card/signatures.h"
#include "libs/card/status_words.h"
#include "libs/card/virtual_card.h"
#include "libs/emv/crypto.h"
#include "libs/emv/dol.h"

namespace emv::card {

namespace {

// Cryptogram types as P1 bits 8-7 of GENERATE AC and as the CID carries them.
constexpr uint8_t aac = 0x00;
constexpr uint8_t tc = 0x40;
constexpr uint8_t arqc = 0x80;
constexpr uint8_t ac_type_mask = 0xC0;
constexpr uint8_t cda_requested = 0x10;

constexpr uint8_t aip_dda = 0x20;  // AIP byte 1
constexpr uint8_t aip_cda = 0x01;

constexpr uint8_t plaintext_pin = 0x80;
constexpr uint8_t enciphered_pin = 0x88;
constexpr uint8_t pin_block_header = 0x7F;
constexpr size_t pin_block_size = 8;
constexpr size_t icc_dynamic_number_size = 8;

ResponseApdu status(uint16_t sw) { return ResponseApdu{{}, sw}; }

void append(Bytes &out, std::span<const uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

std::vector<DolEntry> parse_dol(const Bytes *dol) {
  std::vector<DolEntry> entries;
  if (dol) dol_parse(*dol, entries);
  return entries;
}

size_t dol_length(const std::vector<DolEntry> &dol) {
  size_t total = 0;
  for (const auto &e : dol) total += e.length;
  return total;
}

// The value the terminal gave for tag in data built from dol.
std::optional<Bytes> dol_value(const std::vector<DolEntry> &dol, std::span<const uint8_t> data, uint32_t tag) {
  size_t offset = 0;
  for (const auto &e : dol) {
    if (e.tag == tag && offset + e.length <= data.size())
      return Bytes(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + e.length));
    offset += e.length;
  }
  return std::nullopt;
}

// The digits of an ISO 9564 format 2 PIN block: 2N, N digits, F filler.
std::optional<std::string> pin_block_digits(std::span<const uint8_t> block) {
  if (block.size() != pin_block_size || block[0] >> 4 != 0x2) return std::nullopt;
  const size_t count = block[0] & 0x0F;
  if (count < 4 || count > 12) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < 14; ++i) {
    const uint8_t nibble = (block[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
    if (i < count && nibble > 9) return std::nullopt;
    if (i >= count && nibble != 0xF) return std::nullopt;
    if (i < count) digits.push_back(static_cast<char>('0' + nibble));
  }
  return digits;
}

Bytes big_endian(uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// CVR bits for a cryptogram type: 00 AAC, 01 TC, 10 ARQC or not requested.
uint8_t cvr_ac_bits(uint8_t type) { return type == aac ? 0 : type == tc ? 1 : 2; }

// The CID a card with the "cid" fault signs: TC for an ARQC, ARQC for
// anything else, the bits besides the type kept.
uint8_t other_cryptogram_type(uint8_t cid) {
  return static_cast<uint8_t>((cid & ~ac_type_mask) | ((cid & ac_type_mask) == arqc ? tc : arqc));
}

}  // namespace

VirtualCard::Reply VirtualCard::get_processing_options(const Command &c) {
  if (c.p1 != 0 || c.p2 != 0) return status(sw::wrong_p1p2);
  if (session_.selected != Selected::Application || session_.gpo_done) return status(sw::conditions_not_satisfied);
  // Command data: template 83 holding the PDOL data, exactly as long as the PDOL asks.
  size_t pos = 0, length = 0;
  uint32_t tag = 0;
  if (!tlv_read_tag(c.data, pos, tag) || tag != 0x83 || !tlv_read_length(c.data, pos, length) ||
      pos + length != c.data.size() || length != dol_length(parse_dol(&app().pdol)))
    return status(sw::wrong_length);
  session_.pdol_data.assign(c.data.begin() + static_cast<long>(pos), c.data.end());
  session_.gpo_done = true;
  Bytes body = tlv_encode(0x82, app().aip);
  append(body, tlv_encode(0x94, encode_afl(app())));
  return Reply{tlv_encode(0x77, body), sw::ok};
}

VirtualCard::Reply VirtualCard::verify(const Command &c) {
  if (c.p1 != 0 || (c.p2 != plaintext_pin && c.p2 != enciphered_pin)) return status(sw::wrong_p1p2);
  if (session_.selected != Selected::Application) return status(sw::conditions_not_satisfied);
  Pin &pin = profile_.pin;
  if (pin.tries_left == 0) return status(sw::pin_blocked);
  // Without data the card only tells the tries left.
  if (c.data.empty()) return status(static_cast<uint16_t>(sw::pin_tries_left | pin.tries_left));
  if (c.p2 == plaintext_pin) {
    if (c.data.size() != pin_block_size) return status(sw::wrong_length);
    session_.offline_pin_enciphered = false;
    return check_pin(c.data);
  }
  const auto &key = app().icc_key;
  if (!key) return status(sw::wrong_p1p2);
  if (c.data.size() != key->modulus.size()) return status(sw::wrong_length);
  // A challenge serves one attempt only, so a recorded block cannot be replayed.
  if (!session_.challenge) return status(sw::conditions_not_satisfied);
  const Bytes challenge = *std::exchange(session_.challenge, std::nullopt);
  const Bytes plain = rsa_sign(*key, c.data);
  if (plain.size() < 1 + pin_block_size + challenge.size() || plain[0] != pin_block_header ||
      !std::equal(challenge.begin(), challenge.end(), plain.begin() + 1 + pin_block_size))
    return status(sw::wrong_data);
  session_.offline_pin_enciphered = true;
  return check_pin(std::span(plain).subspan(1, pin_block_size));
}

VirtualCard::Reply VirtualCard::check_pin(std::span<const uint8_t> pin_block) {
  const auto digits = pin_block_digits(pin_block);
  if (!digits) return status(sw::wrong_data);
  Pin &pin = profile_.pin;
  session_.offline_pin_performed = true;
  session_.offline_pin_ok = *digits == pin.digits;
  if (session_.offline_pin_ok) {
    pin.tries_left = pin.try_limit;
    return status(sw::ok);
  }
  --pin.tries_left;
  return status(static_cast<uint16_t>(sw::pin_tries_left | pin.tries_left));
}

VirtualCard::Reply VirtualCard::internal_authenticate(const Command &c) {
  if (c.p1 != 0 || c.p2 != 0) return status(sw::wrong_p1p2);
  if (session_.selected != Selected::Application || !session_.gpo_done) return status(sw::conditions_not_satisfied);
  if (!app().icc_key || !(app().aip[0] & aip_dda)) return status(sw::unknown_ins);
  if (c.data.empty()) return status(sw::wrong_length);
  Bytes dynamic_data{static_cast<uint8_t>(icc_dynamic_number_size)};
  append(dynamic_data, random_bytes(icc_dynamic_number_size));
  const Bytes signature = sign_dynamic_data(*app().icc_key, dynamic_data, c.data);
  if (signature.empty()) return status(sw::wrong_data);
  session_.dda_performed = true;
  if (app().ac_response_format == 1) return Reply{tlv_encode(0x80, signature), sw::ok};
  return Reply{tlv_encode(0x77, tlv_encode(0x9F4B, signature)), sw::ok};
}

uint8_t VirtualCard::decide_first(uint8_t requested) const {
  if (requested == aac || app().card_risk == CardRisk::Decline) return aac;
  if (requested == tc && app().card_risk == CardRisk::Online) return arqc;
  return requested;
}

uint8_t VirtualCard::decide_second(uint8_t requested) const {
  if (app().issuer_auth_mandatory && session_.issuer_auth != IssuerAuth::Passed) return aac;
  // An ARQC cannot be asked for twice; the card declines instead.
  return requested == tc ? tc : aac;
}

VirtualCard::Reply VirtualCard::generate_ac(const Command &c) {
  const uint8_t requested = c.p1 & ac_type_mask;
  if (requested == ac_type_mask || (c.p1 & ~(ac_type_mask | cda_requested)) != 0 || c.p2 != 0)
    return status(sw::wrong_p1p2);
  if (session_.selected != Selected::Application || !session_.gpo_done) return status(sw::conditions_not_satisfied);
  const bool first = session_.generate_ac_count == 0;
  // A second GENERATE AC only completes an online transaction.
  if (!first && (session_.generate_ac_count > 1 || session_.first_ac_type != arqc))
    return status(sw::conditions_not_satisfied);
  const auto cdol = parse_dol(app().find(first ? 0x8C : 0x8D));
  if (c.data.size() != dol_length(cdol)) return status(sw::wrong_length);
  if (first) {
    if (app().atc == 0xFFFF) return status(sw::conditions_not_satisfied);
    ++app().atc;
    session_.session_key = ac_session_key(app(), app().atc);
    session_.cdol1_data = c.data;
  }
  // A hostile card's fixed answer replaces the card's own decision.
  const std::optional<uint8_t> forced = first ? app().first_cid : app().second_cid;
  uint8_t &type = first ? session_.first_ac_type : session_.second_ac_type;
  type = forced ? *forced & ac_type_mask : first ? decide_first(requested) : decide_second(requested);
  if (!first && type == tc) app().last_online_atc = app().atc;
  ++session_.generate_ac_count;
  const uint8_t cid = forced.value_or(type);
  const auto unpredictable = dol_value(cdol, c.data, 0x9F37);
  // CDA signs TCs and ARQCs only, and needs the terminal's unpredictable number.
  const bool cda = (c.p1 & cda_requested) && (app().aip[0] & aip_cda) && app().icc_key && type != aac &&
                   unpredictable;
  AcLayout layout = app().ac_response_format == 1 ? AcLayout::Format1 : AcLayout::Format2;
  // A card withholding its CDA signature still answers in format 2, as CDA asks.
  if (cda) layout = app().cda_fault == CdaFault::NoSignature ? AcLayout::Format2 : AcLayout::Signed;
  return respond_cryptogram(cid, c.data, cda ? *unpredictable : Bytes{}, layout);
}

VirtualCard::Reply VirtualCard::respond_cryptogram(uint8_t cid, std::span<const uint8_t> cdol_data,
                                                   std::span<const uint8_t> unpredictable, AcLayout layout) {
  session_.cda_performed = layout == AcLayout::Signed;
  const Bytes ac = application_cryptogram(session_.session_key, cdol_data, app().aip, app().atc, cvr());
  if ((cid & ac_type_mask) == arqc) session_.last_arqc = ac;
  const Bytes atc = big_endian(app().atc);
  const Bytes iad = issuer_application_data();
  if (layout == AcLayout::Format1) {
    Bytes body{cid};
    append(body, atc);
    append(body, ac);
    append(body, iad);
    return Reply{tlv_encode(0x80, body), sw::ok};
  }
  Bytes objects = tlv_encode(0x9F27, Bytes{cid});
  append(objects, tlv_encode(0x9F36, atc));
  if (layout == AcLayout::Format2) {
    append(objects, tlv_encode(0x9F26, ac));
    append(objects, tlv_encode(0x9F10, iad));
    return Reply{tlv_encode(0x77, objects), sw::ok};
  }
  append(objects, tlv_encode(0x9F10, iad));
  const Bytes signature = cda_signature(cid, ac, cdol_data, objects, unpredictable);
  if (signature.empty()) return status(sw::conditions_not_satisfied);
  append(objects, tlv_encode(0x9F4B, signature));
  return Reply{tlv_encode(0x77, objects), sw::ok};
}

// Signed dynamic application data of CDA over ICC dynamic number, CID, AC
// and transaction data hash code; a hostile card's fault still signs with
// the ICC key, so only the signed fields betray it.
Bytes VirtualCard::cda_signature(uint8_t cid, const Bytes &ac, std::span<const uint8_t> cdol_data,
                                 const Bytes &objects, std::span<const uint8_t> unpredictable) {
  // Transaction data hash (EMV Book 2, 6.6.1): PDOL data, CDOL1 data, CDOL2
  // data on the second GENERATE AC, then the objects returned here other
  // than the signature.
  Bytes transaction_data = session_.pdol_data;
  append(transaction_data, session_.cdol1_data);
  if (session_.generate_ac_count > 1) append(transaction_data, cdol_data);
  append(transaction_data, objects);
  if (app().cda_fault == CdaFault::TransactionDataHash) transaction_data[0] ^= 0xFF;
  Bytes dynamic_data{static_cast<uint8_t>(icc_dynamic_number_size)};
  append(dynamic_data, random_bytes(icc_dynamic_number_size));
  dynamic_data.push_back(app().cda_fault == CdaFault::Cid ? other_cryptogram_type(cid) : cid);
  append(dynamic_data, ac);
  append(dynamic_data, sha1(transaction_data));
  return sign_dynamic_data(*app().icc_key, dynamic_data, unpredictable);
}

VirtualCard::Reply VirtualCard::external_authenticate(const Command &c) {
  if (c.p1 != 0 || c.p2 != 0) return status(sw::wrong_p1p2);
  if (c.data.size() != 10) return status(sw::wrong_length);
  // Once per transaction, after the first GENERATE AC asked to go online.
  if (session_.selected != Selected::Application || session_.generate_ac_count != 1 ||
      session_.first_ac_type != arqc || session_.external_auth_attempted)
    return status(sw::conditions_not_satisfied);
  session_.external_auth_attempted = true;
  const auto arpc = std::span(c.data).first(8);
  const auto arc = std::span(c.data).subspan(8, 2);
  const Bytes expected = arpc_method1(session_.session_key, session_.last_arqc, arc);
  const bool passed = std::ranges::equal(expected, arpc);
  session_.issuer_auth = passed ? IssuerAuth::Passed : IssuerAuth::Failed;
  return status(passed ? sw::ok : sw::warning_auth_failed);
}

Bytes VirtualCard::cvr() const {
  const Session &s = session_;
  const uint8_t second = s.generate_ac_count > 1 ? cvr_ac_bits(s.second_ac_type) : 2;
  uint8_t b1 = static_cast<uint8_t>(second << 6 | cvr_ac_bits(s.first_ac_type) << 4);
  if (s.offline_pin_performed) b1 |= 0x04;
  if (s.offline_pin_performed && s.offline_pin_enciphered) b1 |= 0x02;
  if (s.offline_pin_ok) b1 |= 0x01;
  uint8_t b2 = 0;
  if (s.dda_performed) b2 |= 0x80;
  if (s.cda_performed) b2 |= 0x40;
  if (s.issuer_auth != IssuerAuth::NotPerformed) b2 |= 0x08;
  if (s.issuer_auth == IssuerAuth::Failed) b2 |= 0x10;
  const uint8_t b3 = profile_.pin.tries_left & 0x0F;
  const uint8_t b4 = profile_.pin.tries_left == 0 ? 0x80 : 0x00;
  return Bytes{b1, b2, b3, b4};
}

Bytes VirtualCard::issuer_application_data() const {
  // Length, derivation key index 01, cryptogram version 0A, CVR.
  Bytes iad{0x06, 0x01, 0x0A};
  append(iad, cvr());
  return iad;
}

}  // namespace emv::card
