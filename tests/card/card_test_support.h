// Helpers for driving the virtual card as a terminal would in tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "libs/card/virtual_card.h"
#include "libs/emv/apdu.h"
#include "libs/emv/crypto.h"
#include "libs/emv/dol.h"

namespace card_test {

using emv::Bytes;

inline Bytes hex(std::string_view text) {
  auto bytes = emv::from_hex(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

inline emv::card::Profile profile(const std::string &name) {
  std::string error;
  auto p = emv::card::load_profile_file(std::string(CARD_PROFILES_DIR) + "/" + name + ".json", &error);
  EXPECT_TRUE(p.has_value()) << name << ": " << error;
  return p.value_or(emv::card::Profile{});
}

inline emv::ResponseApdu send(emv::card::VirtualCard &card, const emv::CommandApdu &command) {
  emv::ResponseApdu response;
  EXPECT_TRUE(emv::ResponseApdu::decode(card.transmit(command.encode()), response));
  return response;
}

inline emv::ResponseApdu send_hex(emv::card::VirtualCard &card, std::string_view command) {
  emv::ResponseApdu response;
  EXPECT_TRUE(emv::ResponseApdu::decode(card.transmit(hex(command)), response));
  return response;
}

// The value of tag in a response's TLV data (searched in depth), empty when absent.
inline Bytes find(const Bytes &data, uint32_t tag) {
  std::vector<emv::Tlv> objects;
  if (!emv::tlv_decode(data, objects)) return {};
  const emv::Tlv *found = emv::tlv_find(objects, tag);
  return found ? found->value : Bytes{};
}

struct PublicKey {
  Bytes modulus;
  Bytes exponent;
};

inline PublicKey test_ca() {
  std::ifstream in(CARD_CA_FILE);
  const auto j = nlohmann::json::parse(in);
  return {hex(j.at("modulus").get<std::string>()), hex(j.at("exponent").get<std::string>())};
}

// Data objects the terminal knows, used to build DOL data: a fixed
// transaction with a given unpredictable number.
inline std::map<uint32_t, Bytes> terminal_data() {
  return {{0x9F02, hex("000000001000")}, {0x9F03, hex("000000000000")}, {0x9F1A, hex("0840")},
          {0x95, hex("0000000000")},     {0x5F2A, hex("0840")},         {0x9A, hex("261212")},
          {0x9C, hex("00")},             {0x9F37, hex("A1B2C3D4")},     {0x8A, hex("3030")}};
}

inline Bytes dol_data(const Bytes &dol, const std::map<uint32_t, Bytes> &values) {
  std::vector<emv::DolEntry> entries;
  EXPECT_TRUE(emv::dol_parse(dol, entries));
  return emv::dol_build(entries, [&](uint32_t tag) -> std::optional<Bytes> {
    auto it = values.find(tag);
    return it == values.end() ? std::nullopt : std::optional<Bytes>(it->second);
  });
}

// What a terminal learns up to the first GENERATE AC: FCI, GPO answer and
// every record the AFL names, by tag; signed records kept for ODA.
struct ReadApplication {
  Bytes fci;
  Bytes pdol_data;
  Bytes aip;
  std::map<uint32_t, Bytes> records;
  Bytes static_data;  // signed records as the terminal assembles them

  Bytes get(uint32_t tag) const {
    auto it = records.find(tag);
    return it == records.end() ? Bytes{} : it->second;
  }
};

inline ReadApplication read_application(emv::card::VirtualCard &card, const Bytes &aid,
                                        const std::map<uint32_t, Bytes> &values = terminal_data()) {
  ReadApplication read;
  auto selected = send(card, emv::select_by_name(aid));
  EXPECT_EQ(selected.sw, 0x9000);
  read.fci = selected.data;
  read.pdol_data = dol_data(find(read.fci, 0x9F38), values);
  auto gpo = send(card, emv::get_processing_options(read.pdol_data));
  EXPECT_EQ(gpo.sw, 0x9000);
  read.aip = find(gpo.data, 0x82);
  const Bytes afl = find(gpo.data, 0x94);
  for (size_t i = 0; i + 4 <= afl.size(); i += 4) {
    const uint8_t sfi = afl[i] >> 3;
    for (int n = afl[i + 1]; n <= afl[i + 2]; ++n) {
      auto record = send(card, emv::read_record(sfi, static_cast<uint8_t>(n)));
      EXPECT_EQ(record.sw, 0x9000) << "SFI " << int(sfi) << " record " << n;
      std::vector<emv::Tlv> objects;
      EXPECT_TRUE(emv::tlv_decode(record.data, objects));
      if (objects.size() == 1 && objects[0].tag == 0x70) {
        for (const auto &child : objects[0].children) read.records[child.tag] = child.value;
        if (n < afl[i + 1] + afl[i + 3]) read.static_data.insert(read.static_data.end(), objects[0].value.begin(),
                                                                  objects[0].value.end());
      }
    }
  }
  return read;
}

}  // namespace card_test

namespace card_test {

// A signed block recovered with a public key, as a terminal checks it.
struct Recovered {
  Bytes block;
  bool framed = false;   // 6A header, BC trailer, modulus length
  bool hash_ok = false;  // SHA-1 over the block's body and the extra data
};

inline Recovered recover(const PublicKey &key, const Bytes &signed_data, const Bytes &hashed_extra) {
  Recovered r;
  r.block = emv::rsa_public(key.modulus, key.exponent, signed_data);
  const size_t n = r.block.size();
  r.framed = n == key.modulus.size() && n > 22 && r.block[0] == 0x6A && r.block[n - 1] == 0xBC;
  if (!r.framed) return r;
  Bytes hashed(r.block.begin() + 1, r.block.end() - 21);
  hashed.insert(hashed.end(), hashed_extra.begin(), hashed_extra.end());
  r.hash_ok = emv::sha1(hashed) == Bytes(r.block.end() - 21, r.block.end() - 1);
  return r;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A key out of a certificate: the part in the block (from `offset`, cut to
// the key's length) followed by the remainder.
inline PublicKey certified_key(const Recovered &r, size_t offset, size_t room, const Bytes &remainder,
                               const Bytes &exponent) {
  const size_t length = r.block[offset - 2];
  Bytes modulus(r.block.begin() + static_cast<long>(offset),
                r.block.begin() + static_cast<long>(offset + std::min(length, room)));
  modulus.insert(modulus.end(), remainder.begin(), remainder.end());
  return {modulus, exponent};
}

struct Chain {
  Recovered issuer_certificate;
  PublicKey issuer;
  Recovered icc_certificate;
  PublicKey icc;
};

// Recovers issuer and ICC certificates from what the terminal read.
inline Chain recover_chain(const ReadApplication &read) {
  const PublicKey ca = test_ca();
  Chain chain;
  const size_t n_ca = ca.modulus.size();
  chain.issuer_certificate = recover(ca, read.get(0x90), concat({read.get(0x92), read.get(0x9F32)}));
  if (!chain.issuer_certificate.framed) return chain;
  chain.issuer = certified_key(chain.issuer_certificate, 15, n_ca - 36, read.get(0x92), read.get(0x9F32));
  if (!read.records.contains(0x9F46)) return chain;
  const Bytes static_data = concat({read.static_data, read.aip});  // 9F4A asks for the AIP
  chain.icc_certificate = recover(chain.issuer, read.get(0x9F46),
                                  concat({read.get(0x9F48), read.get(0x9F47), static_data}));
  if (chain.icc_certificate.framed)
    chain.icc = certified_key(chain.icc_certificate, 21, chain.issuer.modulus.size() - 42, read.get(0x9F48),
                              read.get(0x9F47));
  return chain;
}

}  // namespace card_test
