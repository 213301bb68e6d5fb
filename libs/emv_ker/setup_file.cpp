/*
 * Turns the setup file's text into a TerminalSetup line by line. The first field of each line
 * picks an entry in the keyword table, which checks the field count and hands the fields to its
 * parser. The parsers write into a fresh setup, and check_complete then requires the minimum
 * terminal data and at least one AID. Only when all of this succeeds is the caller's setup
 * replaced. load_setup_file adds the file checks: a size cap and no NUL bytes.
 */
#include "libs/emv_ker/setup_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <sstream>

namespace emv::kernel {
namespace {

// Larger files are not setup files; the cap keeps a wrong name from making
// the kernel read a huge file into memory.
constexpr size_t kMaxFileSize = 256 * 1024;

using Fields = std::vector<std::string>;

// Fields are separated by any whitespace, so tabs, repeated spaces and a trailing carriage return
// from CRLF files are all dropped.
Fields split_fields(std::string_view line) {
  Fields fields;
  std::istringstream in{std::string(line)};
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Everything from the first '#' is cut off, so no value can contain '#'.
std::string_view strip_comment(std::string_view line) {
  auto hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// Hex of an exact length (0 = any non-empty length).
bool parse_hex(const std::string &text, size_t length, Bytes &out, std::string &error) {
  // An odd number of hex digits is refused here, in addition to whatever from_hex itself refuses.
  auto bytes = from_hex(text);
  if (!bytes || bytes->empty() || text.size() % 2 != 0) {
    error = "bad hex '" + text + "'";
    return false;
  }
  if (length != 0 && bytes->size() != length) {
    error = "'" + text + "' must be " + std::to_string(length) + " bytes";
    return false;
  }
  out = std::move(*bytes);
  return true;
}

bool parse_decimal(const std::string &text, uint64_t max, uint64_t &out, std::string &error) {
  // The whole text must be digits: "12a", "+5" and "-1" are refused, as are values above max.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || out > max) {
    error = "bad number '" + text + "'";
    return false;
  }
  return true;
}

bool parse_tag(const std::string &text, uint32_t &tag, std::string &error) {
  Bytes bytes;
  if (!parse_hex(text, 0, bytes, error)) return false;
  size_t pos = 0;
  // The text must hold exactly one tag of at most three bytes: "9F1A" gives 0x9F1A, while "9F1A00"
  // leaves a byte unread and is refused.
  if (bytes.size() > 3 || !tlv_read_tag(bytes, pos, tag) || pos != bytes.size()) {
    error = "bad tag '" + text + "'";
    return false;
  }
  return true;
}

// Lengths the kernel relies on when it reads these terminal objects.
size_t expected_length(uint32_t tag) {
  // The length 0 returned for every other tag lets parse_hex accept any non-empty value.
  switch (tag) {
    case 0x9F1A: case 0x5F2A: case 0x9F09: return 2;
    case 0x9F33: return 3;
    case 0x9F35: case 0x5F36: return 1;
    case 0x9F40: return 5;
    case 0x9F1B: return 4;
    default: return 0;
  }
}

bool parse_term(const Fields &f, TerminalSetup &setup, std::string &error) {
  uint32_t tag = 0;
  Bytes value;
  if (!parse_tag(f[1], tag, error) || !parse_hex(f[2], expected_length(tag), value, error)) return false;
  // A later term line for the same tag replaces the earlier one.
  setup.terminal_data[tag] = value;
  return true;
}

bool parse_aid(const Fields &f, TerminalSetup &setup, std::string &error) {
  SupportedAid aid;
  // The terminal's application version must be exactly 2 bytes; the AID length is checked only
  // after it is decoded.
  if (!parse_hex(f[1], 0, aid.aid, error) || !parse_hex(f[2], 2, aid.app_version, error)) return false;
  if (aid.aid.size() < 5 || aid.aid.size() > 16) {
    error = "AID must be 5 to 16 bytes";
    return false;
  }
  // Only the exact words "partial" or "exact" are accepted; any other word is refused, not treated
  // as exact.
  if (f[3] != "partial" && f[3] != "exact") {
    error = "selection must be 'partial' or 'exact'";
    return false;
  }
  aid.partial = f[3] == "partial";
  setup.aids.push_back(std::move(aid));
  return true;
}

bool parse_capk(const Fields &f, TerminalSetup &setup, std::string &error) {
  CaPublicKey key;
  Bytes index;
  // Field order: RID (5 bytes), index (1), exponent, expiry (3 bytes), modulus.
  if (!parse_hex(f[1], 5, key.rid, error) || !parse_hex(f[2], 1, index, error) ||
      !parse_hex(f[3], 0, key.exponent, error) || !parse_hex(f[4], 3, key.expiry, error) ||
      !parse_hex(f[5], 0, key.modulus, error))
    return false;
  // EMV moduli are at most 248 bytes; certificates must fit in one record.
  if (key.modulus.size() < 64 || key.modulus.size() > 248 || key.exponent.size() > 3) {
    error = "CA key modulus must be 64 to 248 bytes, exponent at most 3";
    return false;
  }
  key.index = index[0];
  // A later line for the same key replaces the earlier, as for terminal data,
  // so a setup laid over another can change a key's expiry.
  std::erase_if(setup.ca_keys, [&](const CaPublicKey &other) { return other.index == key.index && other.rid == key.rid; });
  setup.ca_keys.push_back(std::move(key));
  return true;
}

bool parse_revoked(const Fields &f, TerminalSetup &setup, std::string &error) {
  RevokedCertificate entry;
  Bytes index;
  if (!parse_hex(f[1], 5, entry.rid, error) || !parse_hex(f[2], 1, index, error) ||
      !parse_hex(f[3], 3, entry.serial, error))
    return false;
  entry.index = index[0];
  // Duplicate revocation lines are kept; is_revoked only asks whether any entry matches, so a
  // duplicate changes nothing.
  setup.revoked.push_back(std::move(entry));
  return true;
}

bool parse_random(const Fields &f, TerminalSetup &setup, std::string &error) {
  uint64_t threshold = 0, target = 0, max_target = 0;
  // The threshold allows up to twelve decimal digits; both percentages allow 0 to 99.
  if (!parse_decimal(f[1], 999999999999ULL, threshold, error) || !parse_decimal(f[2], 99, target, error) ||
      !parse_decimal(f[3], 99, max_target, error))
    return false;
  // randomly_selected subtracts the target from the maximum as unsigned numbers, so a target above
  // the maximum would wrap the rise to a huge value.
  if (target > max_target) {
    error = "target percentage above the maximum";
    return false;
  }
  setup.random = {threshold, static_cast<unsigned>(target), static_cast<unsigned>(max_target)};
  return true;
}

bool parse_dol_entry(const Fields &f, Bytes &dol, std::string &error) { return parse_hex(f[1], 0, dol, error); }

struct Keyword {
  const char *name;
  // Example: "term 9F1A 0840" counts as three fields.
  size_t fields;  // including the keyword
  std::function<bool(const Fields &, TerminalSetup &, std::string &)> parse;
};

const std::vector<Keyword> &keywords() {
  // Built once, on the first call, and shared by every later parse.
  static const std::vector<Keyword> table = {
      {"term", 3, parse_term},
      {"tac_denial", 2, [](const Fields &f, TerminalSetup &s, std::string &e) { return parse_hex(f[1], 5, s.tac_denial, e); }},
      {"tac_online", 2, [](const Fields &f, TerminalSetup &s, std::string &e) { return parse_hex(f[1], 5, s.tac_online, e); }},
      {"tac_default", 2, [](const Fields &f, TerminalSetup &s, std::string &e) { return parse_hex(f[1], 5, s.tac_default, e); }},
      {"random_selection", 4, parse_random},
      {"ddol", 2, [](const Fields &f, TerminalSetup &s, std::string &e) { return parse_dol_entry(f, s.default_ddol, e); }},
      {"tdol", 2, [](const Fields &f, TerminalSetup &s, std::string &e) { return parse_dol_entry(f, s.default_tdol, e); }},
      {"aid", 4, parse_aid},
      {"capk", 6, parse_capk},
      {"revoked", 4, parse_revoked},
  };
  return table;
}

bool parse_line(const Fields &fields, TerminalSetup &setup, std::string &error) {
  for (const Keyword &keyword : keywords()) {
    // Keywords are case-sensitive and must match the whole field.
    if (fields[0] != keyword.name) continue;
    if (fields.size() != keyword.fields) {
      // The message counts values without the keyword itself, e.g. "'capk' takes 5 values".
      error = "'" + fields[0] + "' takes " + std::to_string(keyword.fields - 1) + " values";
      return false;
    }
    return keyword.parse(fields, setup, error);
  }
  error = "unknown keyword '" + fields[0] + "'";
  return false;
}

// The kernel cannot run a transaction without these.
bool check_complete(const TerminalSetup &setup, std::string &error) {
  // Only these four terminal objects are required; other term lines are optional.
  for (uint32_t tag : {0x9F1Au, 0x5F2Au, 0x9F33u, 0x9F35u}) {
    if (!setup.terminal_data.count(tag)) {
      char text[64];
      // The tag is printed in hex without leading zeros, e.g. "terminal data 9F1A missing".
      std::snprintf(text, sizeof text, "terminal data %X missing", tag);
      error = text;
      return false;
    }
  }
  if (setup.aids.empty()) {
    error = "no supported AID";
    return false;
  }
  return true;
}

}  // namespace

const CaPublicKey *TerminalSetup::find_ca_key(std::span<const uint8_t> rid, uint8_t index) const {
  for (const CaPublicKey &key : ca_keys)
    if (key.index == index && std::ranges::equal(key.rid, rid)) return &key;
  return nullptr;
}

bool TerminalSetup::is_revoked(std::span<const uint8_t> rid, uint8_t index,
                               std::span<const uint8_t> serial) const {
  return std::ranges::any_of(revoked, [&](const RevokedCertificate &entry) {
    return entry.index == index && std::ranges::equal(entry.rid, rid) && std::ranges::equal(entry.serial, serial);
  });
}

bool parse_setup(std::string_view text, TerminalSetup &out, std::string &error) {
  // The setup is built in a local object, so the caller's setup stays unchanged when any line
  // fails.
  TerminalSetup setup;
  size_t line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Blank and comment lines are counted too, so the number in an error matches the line in the
    // file.
    ++line_number;
    Fields fields = split_fields(strip_comment(line));
    if (fields.empty()) continue;
    std::string reason;
    if (!parse_line(fields, setup, reason)) {
      error = "line " + std::to_string(line_number) + ": " + reason;
      return false;
    }
  }
  if (!check_complete(setup, error)) return false;
  out = std::move(setup);
  return true;
}

bool load_setup_file(const std::string &path, TerminalSetup &out, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = "cannot open setup file '" + path + "'";
    return false;
  }
  // One byte more than the cap is requested, so a file of exactly 256 KiB passes and any larger
  // file fills the buffer past the cap and is refused.
  std::string text(kMaxFileSize + 1, '\0');
  size_t length = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  if (length > kMaxFileSize) {
    error = "setup file '" + path + "' is too large";
    return false;
  }
  text.resize(length);
  // A NUL byte marks the file as binary; without this check a stray NUL would be parsed as part of
  // a field.
  if (text.find('\0') != std::string::npos) {
    error = "setup file '" + path + "' is not text";
    return false;
  }
  std::string reason;
  if (!parse_setup(text, out, reason)) {
    error = "setup file '" + path + "': " + reason;
    return false;
  }
  return true;
}

}  // namespace emv::kernel
