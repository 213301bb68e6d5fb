// A contact EMV card answering at the APDU level from a card profile.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "libs/card/card_record.h"
#include "libs/card/profile.h"
#include "libs/emv/apdu.h"

namespace emv::card {

class VirtualCard {
 public:
  explicit VirtualCard(Profile profile);

  Bytes atr() const;
  // Power-on or warm reset: the selection and the session are forgotten;
  // counters (ATC, PIN tries) stay, as they live in the card's memory.
  void reset();
  // A whole command APDU in, response data followed by SW1 SW2 out (or the
  // profile's canned answer to it). Never throws on any input.
  Bytes transmit(std::span<const uint8_t> command);

  const Profile &profile() const { return profile_; }
  // From now on every power-on and exchange goes into record.
  void record_to(std::shared_ptr<CardRecord> record) { record_ = std::move(record); }

 private:
  enum class Selected { None, Pse, Application };
  enum class IssuerAuth { NotPerformed, Passed, Failed };

  struct Session {
    Selected selected = Selected::None;
    size_t app = 0;
    bool gpo_done = false;
    Bytes pdol_data;
    int generate_ac_count = 0;
    Bytes cdol1_data;
    Bytes last_arqc;
    Bytes session_key;
    IssuerAuth issuer_auth = IssuerAuth::NotPerformed;
    bool external_auth_attempted = false;
    std::optional<Bytes> challenge;
    bool offline_pin_performed = false;
    bool offline_pin_enciphered = false;
    bool offline_pin_ok = false;
    bool dda_performed = false;
    bool cda_performed = false;
    uint8_t first_ac_type = 0;  // CID bits 8-7 of the first answer
    uint8_t second_ac_type = 0;
  };

  using Command = CommandApdu;
  using Reply = ResponseApdu;
  // How a GENERATE AC answers: format 1 (80), format 2 (77), or format 2
  // with the cryptogram signed (CDA).
  enum class AcLayout { Format1, Format2, Signed };

  Bytes own_answer(std::span<const uint8_t> command);
  std::optional<Bytes> canned_answer(std::span<const uint8_t> command);
  Reply dispatch(const Command &c);
  Reply select(const Command &c);
  Reply read_record(const Command &c);
  Reply get_data(const Command &c);
  Reply get_challenge(const Command &c);
  Reply get_processing_options(const Command &c);
  Reply verify(const Command &c);
  Reply internal_authenticate(const Command &c);
  Reply generate_ac(const Command &c);
  Reply external_authenticate(const Command &c);

  Reply check_pin(std::span<const uint8_t> pin_block);
  Reply respond_cryptogram(uint8_t cid, std::span<const uint8_t> cdol_data, std::span<const uint8_t> unpredictable,
                           AcLayout layout);
  Bytes cda_signature(uint8_t cid, const Bytes &ac, std::span<const uint8_t> cdol_data, const Bytes &objects,
                      std::span<const uint8_t> unpredictable);
  uint8_t decide_first(uint8_t requested) const;
  uint8_t decide_second(uint8_t requested) const;
  Bytes cvr() const;
  Bytes issuer_application_data() const;
  Bytes random_bytes(size_t n);
  const Application *selected_application() const;
  Application &app() { return profile_.applications[session_.app]; }
  const Application &app() const { return profile_.applications[session_.app]; }

  Profile profile_;
  Session session_;
  std::vector<unsigned> canned_seen_;  // commands matched per canned answer since power-on
  std::mt19937_64 random_;
  std::shared_ptr<CardRecord> record_;
};

}  // namespace emv::card
