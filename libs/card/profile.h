// A card profile: everything the virtual card holds, loaded from JSON.
// The format is described in libs/card/profiles/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/emv/rsa_keys.h"

namespace emv::card {

// One entry of the Application File Locator (tag 94).
struct AflEntry {
  uint8_t sfi = 0;
  uint8_t first = 0;
  uint8_t last = 0;
  uint8_t offline_auth = 0;  // records from `first` on that are signed
};

// Which data objects, in order, make up one record.
struct RecordLayout {
  uint8_t sfi = 0;
  uint8_t number = 0;
  std::vector<uint32_t> tags;
  Bytes appended = {};  // raw bytes after the objects, inside the template (hostile cards)
  Bytes trailing = {};  // raw bytes after the template, outside it (hostile cards)
};

// What the card answers when the terminal asks for an offline approval (TC).
enum class CardRisk {
  Offline,  // grants the TC
  Online,   // goes online: TC becomes ARQC
  Decline,  // declines every first GENERATE AC: AAC
};

// How a CDA card answers wrongly (hostile cards): what it signs still
// verifies with the ICC key, or it signs nothing. None: it signs as it should.
enum class CdaFault {
  None,
  TransactionDataHash,  // the hash covers other data than the terminal's
  Cid,                  // the signed CID is not the one answered in 9F27
  NoSignature,          // answers the cryptogram in clear, no 9F4B
};

// What the PKI tool makes for an application.
struct PkiRequest {
  unsigned issuer_bits = 1024;
  unsigned icc_bits = 0;       // 0: no ICC key pair (SDA-only card)
  bool sda = false;            // signed static application data (93)
  bool corrupt_issuer_certificate = false;
  std::string issuer_certificate_expiry = "1230";  // MMYY
  std::string icc_certificate_expiry = "1230";
  // Certified instead of the card's own (hostile cards): digits, unset
  // means the leftmost 6 digits of the PAN and the PAN itself.
  std::optional<std::string> issuer_identifier;
  std::optional<std::string> icc_certificate_pan;
};

struct Application {
  Bytes aid;
  std::string label;
  uint8_t priority = 1;
  std::string language = "en";
  Bytes pdol;
  Bytes aip;  // 2 bytes
  std::vector<AflEntry> afl;
  std::vector<RecordLayout> records;
  std::map<uint32_t, Bytes> data;  // data objects of the records, by tag

  uint16_t atc = 0;
  uint16_t last_online_atc = 0;
  CardRisk card_risk = CardRisk::Online;
  bool issuer_auth_mandatory = false;
  uint8_t ac_response_format = 2;  // GENERATE AC and INTERNAL AUTHENTICATE: 80 or 77
  // Cryptogram Information Data answered to the first and second GENERATE
  // AC whatever was asked (hostile cards); unset: the card decides.
  std::optional<uint8_t> first_cid, second_cid;
  CdaFault cda_fault = CdaFault::None;

  Bytes issuer_master_key;  // 16 bytes, for application cryptograms
  std::optional<RsaKeyPair> icc_key;
  std::optional<RsaKeyPair> issuer_key;  // kept for the PKI tool only
  PkiRequest pki;

  // Shorthands for data objects the card itself works with.
  const Bytes *find(uint32_t tag) const;
  std::string pan_digits() const;    // 5A without padding
  uint8_t pan_sequence() const;      // 5F34, 0 when absent
};

struct Pin {
  std::string digits = "1234";
  uint8_t try_limit = 3;
  uint8_t tries_left = 3;
};

// An answer the card gives instead of its own to the commands that begin
// with `command`; the card still carries them out, so its state moves on.
struct CannedAnswer {
  Bytes command;
  Bytes response;         // data, SW1 SW2
  unsigned occurrence = 0; // only the nth such command since power-on; 0: every one
};

struct Profile {
  std::string name;
  std::string description;
  Bytes atr;
  bool pse = true;  // answers SELECT 1PAY.SYS.DDF01 with a directory
  Pin pin;
  std::string track1;  // stripe texts without sentinels
  std::string track2;
  std::vector<Application> applications;
  std::vector<CannedAnswer> answers;
};

// The compiled-in profile (the shipped default.json): approves online.
Profile default_profile();

// Parses a profile; nullopt with a reason in *error when it is not valid.
std::optional<Profile> parse_profile(std::string_view json_text, std::string *error);
std::optional<Profile> load_profile_file(const std::string &path, std::string *error);

// Encoded record (70 template) from the layout and the application's data.
Bytes build_record(const Application &app, const RecordLayout &layout);
// What READ RECORD answers: the record, then the layout's trailing bytes.
Bytes record_answer(const Application &app, const RecordLayout &layout);
const RecordLayout *find_record(const Application &app, uint8_t sfi, uint8_t number);

// AFL value (tag 94) of the application.
Bytes encode_afl(const Application &app);

// Static data to be authenticated: the signed records named by the AFL
// (without their trailing bytes, which are no part of the record), then the
// AIP when the SDA tag list (9F4A) asks for it.
Bytes static_data_to_authenticate(const Application &app);

}  // namespace emv::card
