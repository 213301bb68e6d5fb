/*
 * Loads a card profile from JSON and validates it. Every problem throws runtime_error with a
 * message naming where it lies, and parse_profile turns that into an error string and an empty
 * result. Each application is read field by field, then check_application cross-checks its DOLs,
 * record tags, record sizes and AFL against the records it defines. The remaining functions build
 * what the card sends: records as template 70 filled from the application's data, the AFL bytes,
 * and the static data to authenticate.
 */
#include "libs/card/profile.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "libs/emv/dol.h"

namespace emv::card {

namespace {

using nlohmann::json;

// Tags the PKI tool writes; a template profile names them in its records
// before the tool has run, so they may be missing.
constexpr uint32_t pki_tags[] = {0x8F, 0x90, 0x92, 0x9F32, 0x93, 0x9F46, 0x9F47, 0x9F48};
constexpr size_t max_record_size = 254;  // a record and SW1 SW2 fit in 256 bytes

// Being noreturn lets parse_cda_fault and parse_card_risk end without a return statement.
[[noreturn]] void invalid(const std::string &what) { throw std::runtime_error(what); }

Bytes hex_value(const json &j, const std::string &key, const std::string &where) {
  if (!j.contains(key)) invalid(where + ": \"" + key + "\" missing");
  if (!j[key].is_string()) invalid(where + ": \"" + key + "\" is not a hex string");
  auto bytes = from_hex(j[key].get<std::string>());
  if (!bytes) invalid(where + ": \"" + key + "\" is not valid hex");
  return *bytes;
}

template <typename T>
T value_or(const json &j, const std::string &key, T fallback) {
  // get<T> throws on a value of the wrong JSON type; that exception is caught by parse_profile
  // like the ones from invalid.
  return j.contains(key) ? j[key].get<T>() : fallback;
}

uint32_t parse_tag(const std::string &text, const std::string &where) {
  auto bytes = from_hex(text);
  // Tags are one to three bytes, packed big-endian: "9F27" gives 0x9F27.
  if (!bytes || bytes->empty() || bytes->size() > 3) invalid(where + ": bad tag \"" + text + "\"");
  uint32_t tag = 0;
  for (uint8_t b : *bytes) tag = tag << 8 | b;
  return tag;
}

uint8_t small_number(const json &j, const std::string &key, int low, int high, const std::string &where) {
  // A value that is not an integer is reported as missing.
  if (!j.contains(key) || !j[key].is_number_integer()) invalid(where + ": \"" + key + "\" missing");
  const int v = j[key].get<int>();
  if (v < low || v > high) invalid(where + ": \"" + key + "\" out of range");
  return static_cast<uint8_t>(v);
}

uint16_t counter(const json &j, const std::string &key, const std::string &where) {
  // An absent counter is 0. The range is checked on a long long before narrowing, so 70000 is
  // rejected rather than wrapped.
  if (!j.contains(key)) return 0;
  if (!j[key].is_number_integer() || j[key].get<long long>() < 0 || j[key].get<long long>() > 0xFFFF)
    invalid(where + ": \"" + key + "\" must be 0 to 65535");
  return static_cast<uint16_t>(j[key].get<long long>());
}

RsaKeyPair parse_key(const json &j, const std::string &where) {
  RsaKeyPair key{hex_value(j, "modulus", where), hex_value(j, "exponent", where),
                 hex_value(j, "private_exponent", where)};
  // The modulus must be 64 to 248 bytes, and the private exponent no longer than the modulus.
  if (key.modulus.size() < 64 || key.modulus.size() > 248) invalid(where + ": modulus length");
  if (key.private_exponent.size() > key.modulus.size()) invalid(where + ": private exponent length");
  return key;
}

std::optional<uint8_t> optional_byte(const json &j, const std::string &key, const std::string &where) {
  if (!j.contains(key)) return std::nullopt;
  Bytes value = hex_value(j, key, where);
  if (value.size() != 1) invalid(where + ": \"" + key + "\" must be one byte");
  return value[0];
}

bool all_digits(const std::string &text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> optional_digits(const json &j, const std::string &key, size_t shortest, size_t longest,
                                           const std::string &where) {
  if (!j.contains(key)) return std::nullopt;
  // A non-string becomes empty text, which fails the length check because every caller asks for at
  // least one digit.
  const std::string digits = j[key].is_string() ? j[key].get<std::string>() : "";
  if (digits.size() < shortest || digits.size() > longest || !all_digits(digits))
    invalid(where + ": \"" + key + "\" must be " + std::to_string(shortest) + " to " + std::to_string(longest) +
            " digits");
  return digits;
}

CdaFault parse_cda_fault(const json &j, const std::string &where) {
  if (!j.contains("cda_fault")) return CdaFault::None;
  // A non-string becomes empty text, matches no name and throws.
  const std::string text = j["cda_fault"].is_string() ? j["cda_fault"].get<std::string>() : "";
  if (text == "transaction_data_hash") return CdaFault::TransactionDataHash;
  if (text == "cid") return CdaFault::Cid;
  if (text == "no_signature") return CdaFault::NoSignature;
  invalid(where + ": cda_fault must be transaction_data_hash, cid or no_signature");
}

CardRisk parse_card_risk(const std::string &text, const std::string &where) {
  if (text == "offline") return CardRisk::Offline;
  if (text == "online") return CardRisk::Online;
  if (text == "decline") return CardRisk::Decline;
  invalid(where + ": card_risk must be offline, online or decline");
}

std::vector<AflEntry> parse_afl(const json &j, const std::string &where) {
  std::vector<AflEntry> afl;
  for (const auto &e : j.at("afl")) {
    // SFI 1 to 30, record numbers 1 to 255; offline_auth is a count of records.
    AflEntry entry{small_number(e, "sfi", 1, 30, where + " afl"), small_number(e, "first", 1, 255, where + " afl"),
                   small_number(e, "last", 1, 255, where + " afl"),
                   small_number(e, "offline_auth", 0, 255, where + " afl")};
    // The count cannot exceed the records in the range: first 2 and last 4 allow at most 3.
    if (entry.last < entry.first || entry.offline_auth > entry.last - entry.first + 1)
      invalid(where + ": afl entry with bad record range");
    afl.push_back(entry);
  }
  if (afl.empty()) invalid(where + ": empty afl");
  return afl;
}

std::vector<RecordLayout> parse_records(const json &j, const std::string &where) {
  std::vector<RecordLayout> records;
  for (const auto &r : j.at("records")) {
    // appended and trailing stay empty unless given.
    RecordLayout layout{small_number(r, "sfi", 1, 30, where + " record"),
                        small_number(r, "record", 1, 255, where + " record"), {}, {}};
    if (r.contains("append")) layout.appended = hex_value(r, "append", where + " record");
    if (r.contains("trailing")) layout.trailing = hex_value(r, "trailing", where + " record");
    // Each tag must be a JSON string; get throws otherwise.
    for (const auto &t : r.at("tags")) layout.tags.push_back(parse_tag(t.get<std::string>(), where));
    records.push_back(std::move(layout));
  }
  return records;
}

std::map<uint32_t, Bytes> parse_data(const json &j, const std::string &where) {
  std::map<uint32_t, Bytes> data;
  for (const auto &[tag, value] : j.at("data").items()) {
    auto bytes = from_hex(value.get<std::string>());
    if (!bytes) invalid(where + ": data " + tag + " is not valid hex");
    // Two keys that spell the same tag differently end in one entry, with the later value written
    // over the earlier one.
    data[parse_tag(tag, where)] = *bytes;
  }
  return data;
}

PkiRequest parse_pki(const json &j, const std::string &where) {
  PkiRequest pki;
  if (!j.contains("pki")) return pki;
  const json &p = j["pki"];
  // Absent settings keep PkiRequest's own defaults.
  pki.issuer_bits = value_or<unsigned>(p, "issuer_bits", pki.issuer_bits);
  pki.icc_bits = value_or<unsigned>(p, "icc_bits", pki.icc_bits);
  pki.sda = value_or<bool>(p, "sda", pki.sda);
  // Unlike the others, this one falls back to false rather than to the member's default.
  pki.corrupt_issuer_certificate = value_or<bool>(p, "corrupt_issuer_certificate", false);
  pki.issuer_certificate_expiry = value_or<std::string>(p, "issuer_certificate_expiry", pki.issuer_certificate_expiry);
  pki.icc_certificate_expiry = value_or<std::string>(p, "icc_certificate_expiry", pki.icc_certificate_expiry);
  // The certificate fields hold 8 digits of issuer identifier and 20 of
  // PAN, F-padded; a PAN has at most 19 digits.
  pki.issuer_identifier = optional_digits(p, "issuer_identifier", 3, 8, where + " pki");
  pki.icc_certificate_pan = optional_digits(p, "icc_certificate_pan", 1, 19, where + " pki");
  return pki;
}

void parse_keys(const json &j, Application &app, const std::string &where) {
  const json &k = j.at("keys");
  app.issuer_master_key = hex_value(k, "issuer_master_key", where + " keys");
  if (app.issuer_master_key.size() != 16) invalid(where + ": issuer_master_key must be 16 bytes");
  // The ICC and issuer key pairs are optional; only the master key is required.
  if (k.contains("icc")) app.icc_key = parse_key(k["icc"], where + " icc key");
  if (k.contains("issuer")) app.issuer_key = parse_key(k["issuer"], where + " issuer key");
}

bool is_pki_tag(uint32_t tag) { return std::ranges::find(pki_tags, tag) != std::end(pki_tags); }

void check_dol(const Application &app, uint32_t tag, const std::string &where) {
  const Bytes *dol = app.find(tag);
  std::vector<DolEntry> entries;
  // Both a missing DOL and one dol_parse rejects fail here.
  if (!dol || !dol_parse(*dol, entries)) invalid(where + ": data " + to_hex(tlv_encode_tag(tag)) + " missing or bad");
}

void check_application(const Application &app, const std::string &where) {
  if (app.aid.size() < 5 || app.aid.size() > 16) invalid(where + ": aid must be 5 to 16 bytes");
  if (app.aip.size() != 2) invalid(where + ": aip must be 2 bytes");
  std::vector<DolEntry> pdol;
  if (!dol_parse(app.pdol, pdol)) invalid(where + ": bad pdol");
  if (!app.find(0x5A)) invalid(where + ": data 5A (PAN) missing");
  check_dol(app, 0x8C, where);
  check_dol(app, 0x8D, where);
  for (const auto &layout : app.records) {
    for (uint32_t tag : layout.tags)
      if (!app.find(tag) && !is_pki_tag(tag)) invalid(where + ": record names tag without data " + to_hex(tlv_encode_tag(tag)));
    // The limit applies to record_answer, so trailing bytes count toward the 254.
    if (record_answer(app, layout).size() > max_record_size) invalid(where + ": record longer than 254 bytes");
  }
  for (const auto &entry : app.afl) {
    // n is an int so that last = 255 still ends the loop; a uint8_t counter would wrap and never
    // exceed 255.
    for (int n = entry.first; n <= entry.last; ++n)
      if (!find_record(app, entry.sfi, static_cast<uint8_t>(n))) invalid(where + ": afl names a missing record");
  }
}

Application parse_application(const json &j, size_t index) {
  // Messages number applications from 1.
  const std::string where = "application " + std::to_string(index + 1);
  Application app;
  app.aid = hex_value(j, "aid", where);
  app.label = value_or<std::string>(j, "label", "");
  app.priority = small_number(j, "priority", 0, 15, where);
  app.language = value_or<std::string>(j, "language", "en");
  // An absent PDOL becomes empty.
  app.pdol = j.contains("pdol") ? hex_value(j, "pdol", where) : Bytes{};
  app.aip = hex_value(j, "aip", where);
  app.afl = parse_afl(j, where);
  app.records = parse_records(j, where);
  app.data = parse_data(j, where);
  app.atc = counter(j, "atc", where);
  app.last_online_atc = counter(j, "last_online_atc", where);
  app.card_risk = parse_card_risk(value_or<std::string>(j, "card_risk", "online"), where);
  app.issuer_auth_mandatory = value_or<bool>(j, "issuer_auth_mandatory", false);
  // ac_response_format is required and must be 1 or 2.
  app.ac_response_format = small_number(j, "ac_response_format", 1, 2, where);
  app.first_cid = optional_byte(j, "first_cid", where);
  app.second_cid = optional_byte(j, "second_cid", where);
  app.cda_fault = parse_cda_fault(j, where);
  parse_keys(j, app, where);
  app.pki = parse_pki(j, where);
  // The check runs last, since it needs data, records and AFL together.
  check_application(app, where);
  return app;
}

Pin parse_pin(const json &j) {
  Pin pin;
  // Without a "pin" object the Pin defaults stand.
  if (!j.contains("pin")) return pin;
  const json &p = j["pin"];
  pin.digits = p.at("digits").get<std::string>();
  if (pin.digits.size() < 4 || pin.digits.size() > 12 || !all_digits(pin.digits))
    invalid("pin: digits must be 4 to 12 decimal digits");
  pin.try_limit = small_number(p, "try_limit", 1, 15, "pin");
  // tries_left is bounded by try_limit, so try_limit must be read first.
  pin.tries_left = small_number(p, "tries_left", 0, pin.try_limit, "pin");
  return pin;
}

std::vector<CannedAnswer> parse_answers(const json &j) {
  std::vector<CannedAnswer> answers;
  if (!j.contains("answers")) return answers;
  for (const auto &a : j["answers"]) {
    CannedAnswer answer{hex_value(a, "command", "answers"), hex_value(a, "response", "answers"), 0};
    if (answer.command.empty()) invalid("answers: empty command");
    // Up to 256 data bytes plus SW1 SW2.
    if (answer.response.size() < 2 || answer.response.size() > 258) invalid("answers: response must be 2 to 258 bytes");
    // Without "occurrence" the value stays 0.
    if (a.contains("occurrence")) answer.occurrence = small_number(a, "occurrence", 1, 255, "answers");
    answers.push_back(std::move(answer));
  }
  return answers;
}

Profile parse(const json &j) {
  Profile profile;
  profile.name = value_or<std::string>(j, "name", "");
  profile.description = value_or<std::string>(j, "description", "");
  profile.atr = hex_value(j, "atr", "profile");
  if (profile.atr.size() < 2 || profile.atr.size() > 33) invalid("profile: atr must be 2 to 33 bytes");
  profile.pse = value_or<bool>(j, "pse", true);
  profile.pin = parse_pin(j);
  if (j.contains("magstripe")) {
    profile.track1 = value_or<std::string>(j["magstripe"], "track1", "");
    profile.track2 = value_or<std::string>(j["magstripe"], "track2", "");
  }
  const json &apps = j.at("applications");
  for (size_t i = 0; i < apps.size(); ++i) profile.applications.push_back(parse_application(apps[i], i));
  // A profile must hold at least one application.
  if (profile.applications.empty()) invalid("profile: no applications");
  profile.answers = parse_answers(j);
  return profile;
}

}  // namespace

const Bytes *Application::find(uint32_t tag) const {
  auto it = data.find(tag);
  // The pointer refers into the map and stays valid until that entry is erased.
  return it == data.end() ? nullptr : &it->second;
}

std::string Application::pan_digits() const {
  const Bytes *pan = find(0x5A);
  if (!pan) return {};
  std::string digits = to_hex(*pan);
  // A PAN of odd length is padded with F.
  digits.erase(std::ranges::find(digits, 'F'), digits.end());
  return digits;
}

uint8_t Application::pan_sequence() const {
  const Bytes *psn = find(0x5F34);
  // An absent PSN, or one not exactly one byte long, gives 0.
  return psn && psn->size() == 1 ? (*psn)[0] : 0;
}

std::optional<Profile> parse_profile(std::string_view json_text, std::string *error) {
  try {
    // Syntax errors from json::parse and the runtime_errors of the checks all land in the catch
    // below.
    return parse(json::parse(json_text));
  } catch (const std::exception &e) {
    // Here error may be null, unlike in CardRecord::open.
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<Profile> load_profile_file(const std::string &path, std::string *error) {
  // Binary mode keeps the bytes unchanged for the JSON parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parse_profile(text.str(), error);
}

const RecordLayout *find_record(const Application &app, uint8_t sfi, uint8_t number) {
  // With duplicate SFI and number pairs, the first layout wins.
  auto it = std::ranges::find_if(app.records, [&](const RecordLayout &r) { return r.sfi == sfi && r.number == number; });
  return it == app.records.end() ? nullptr : &*it;
}

Bytes build_record(const Application &app, const RecordLayout &layout) {
  Bytes body;
  for (uint32_t tag : layout.tags) {
    // Only a template profile, before the PKI tool ran, lacks values.
    if (const Bytes *value = app.find(tag)) {
      Bytes tlv = tlv_encode(tag, *value);
      body.insert(body.end(), tlv.begin(), tlv.end());
    }
  }
  // Appended bytes sit inside template 70; trailing bytes come after it, in record_answer.
  body.insert(body.end(), layout.appended.begin(), layout.appended.end());
  return tlv_encode(0x70, body);
}

Bytes record_answer(const Application &app, const RecordLayout &layout) {
  Bytes answer = build_record(app, layout);
  answer.insert(answer.end(), layout.trailing.begin(), layout.trailing.end());
  return answer;
}

Bytes encode_afl(const Application &app) {
  Bytes afl;
  // Four bytes per entry: SFI shifted left by 3 (SFI 2 gives 0x10), first record, last record,
  // offline authentication count.
  for (const auto &e : app.afl) afl.insert(afl.end(), {static_cast<uint8_t>(e.sfi << 3), e.first, e.last, e.offline_auth});
  return afl;
}

Bytes static_data_to_authenticate(const Application &app) {
  Bytes data;
  for (const auto &e : app.afl) {
    // Only the first offline_auth records of each entry count: first 1 with offline_auth 2 takes
    // records 1 and 2.
    for (int n = e.first; n < e.first + e.offline_auth; ++n) {
      const RecordLayout *layout = find_record(app, e.sfi, static_cast<uint8_t>(n));
      if (!layout) continue;
      Bytes record = build_record(app, *layout);
      // Files 1 to 10 contribute the template's value, the others the whole record.
      size_t skip = 0;
      if (e.sfi <= 10) {
        size_t pos = 0;
        uint32_t tag = 0;
        size_t length = 0;
        // Reading tag and length only advances pos past the template 70 header; the values read
        // are not used.
        tlv_read_tag(record, pos, tag);
        tlv_read_length(record, pos, length);
        skip = pos;
      }
      data.insert(data.end(), record.begin() + static_cast<long>(skip), record.end());
    }
  }
  const Bytes *sda_tags = app.find(0x9F4A);
  // The AIP is added only when the 9F4A list contains byte 82.
  if (sda_tags && std::ranges::find(*sda_tags, uint8_t{0x82}) != sda_tags->end())
    data.insert(data.end(), app.aip.begin(), app.aip.end());
  return data;
}

}  // namespace emv::card
