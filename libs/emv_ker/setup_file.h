// The kernel's setup file: terminal data, action codes, random selection,
// supported applications, CA public keys and revoked certificates. The line
// format is documented at the top of test_ttype14.cfg.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "libs/emv/tlv.h"

namespace emv::kernel {

struct SupportedAid {
  Bytes aid;
  Bytes app_version;       // 9F09, terminal side
  bool partial = false;    // card AIDs that merely begin with aid match too
};

struct CaPublicKey {
  Bytes rid;               // 5 bytes
  uint8_t index = 0;
  Bytes exponent;
  Bytes expiry;            // YYMMDD
  Bytes modulus;
};

struct RevokedCertificate {
  Bytes rid;
  uint8_t index = 0;
  Bytes serial;            // 3 bytes
};

struct RandomSelection {
  uint64_t threshold = 0;  // amount, minor units
  unsigned target_percent = 0;
  unsigned max_target_percent = 0;
};

struct TerminalSetup {
  std::map<uint32_t, Bytes> terminal_data;
  Bytes tac_denial = Bytes(5, 0x00);
  Bytes tac_online = Bytes(5, 0x00);
  Bytes tac_default = Bytes(5, 0x00);
  RandomSelection random;
  Bytes default_ddol;
  Bytes default_tdol;
  std::vector<SupportedAid> aids;
  std::vector<CaPublicKey> ca_keys;
  std::vector<RevokedCertificate> revoked;

  const CaPublicKey *find_ca_key(std::span<const uint8_t> rid, uint8_t index) const;
  bool is_revoked(std::span<const uint8_t> rid, uint8_t index, std::span<const uint8_t> serial) const;
};

// false with a reason ("line 7: ...") when a line is malformed or a
// required entry is missing.
bool parse_setup(std::string_view text, TerminalSetup &out, std::string &error);
// false with a reason when the file cannot be read or does not parse.
bool load_setup_file(const std::string &path, TerminalSetup &out, std::string &error);

}  // namespace emv::kernel
