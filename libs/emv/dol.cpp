#include "libs/emv/dol.h"

#include <algorithm>
#include <unordered_map>

namespace emv {

namespace {

// Formats of the EMV data elements a DOL can ask for; anything not listed
// (b, an, ans, and tags unknown to us) takes the binary rules.
const std::unordered_map<uint32_t, DataFormat> &format_dictionary() {
  using enum DataFormat;
  static const std::unordered_map<uint32_t, DataFormat> formats{
      {0x42, Numeric},              // Issuer Identification Number
      {0x5A, CompressedNumeric},    // Application PAN
      {0x5F24, Numeric},            // Application Expiration Date
      {0x5F25, Numeric},            // Application Effective Date
      {0x5F28, Numeric},            // Issuer Country Code
      {0x5F2A, Numeric},            // Transaction Currency Code
      {0x5F30, Numeric},            // Service Code
      {0x5F34, Numeric},            // PAN Sequence Number
      {0x5F36, Numeric},            // Transaction Currency Exponent
      {0x5F57, Numeric},            // Account Type
      {0x9A, Numeric},              // Transaction Date
      {0x9C, Numeric},              // Transaction Type
      {0x9F01, Numeric},            // Acquirer Identifier
      {0x9F02, Numeric},            // Amount, Authorised
      {0x9F03, Numeric},            // Amount, Other
      {0x9F0C, Numeric},            // Issuer Identification Number Extended
      {0x9F11, Numeric},            // Issuer Code Table Index
      {0x9F15, Numeric},            // Merchant Category Code
      {0x9F19, Numeric},            // Token Requestor ID
      {0x9F1A, Numeric},            // Terminal Country Code
      {0x9F20, CompressedNumeric},  // Track 2 Discretionary Data
      {0x9F21, Numeric},            // Transaction Time
      {0x9F35, Numeric},            // Terminal Type
      {0x9F39, Numeric},            // POS Entry Mode
      {0x9F3C, Numeric},            // Transaction Reference Currency Code
      {0x9F3D, Numeric},            // Transaction Reference Currency Exponent
      {0x9F41, Numeric},            // Transaction Sequence Counter
      {0x9F42, Numeric},            // Application Currency Code
      {0x9F44, Numeric},            // Application Currency Exponent
  };
  return formats;
}

bool parse_fail(TlvError *error, const char *reason, size_t offset) {
  if (error) *error = TlvError{reason, offset};
  return false;
}

bool is_constructed_tag(uint32_t tag) {
  Tlv probe;
  probe.tag = tag;
  return probe.constructed();
}

Bytes fit_numeric(const Bytes &value, size_t length) {
  if (value.size() >= length) return Bytes(value.end() - static_cast<std::ptrdiff_t>(length), value.end());
  Bytes out(length - value.size(), 0x00);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes fit_right(const Bytes &value, size_t length, uint8_t pad) {
  Bytes out(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min(length, value.size())));
  out.resize(length, pad);
  return out;
}

Bytes fit(uint32_t tag, const Bytes &value, size_t length) {
  switch (tag_format(tag)) {
    case DataFormat::Numeric: return fit_numeric(value, length);
    case DataFormat::CompressedNumeric: return fit_right(value, length, 0xFF);
    case DataFormat::Binary: return fit_right(value, length, 0x00);
  }
  return Bytes(length, 0x00);
}

}  // namespace

// EMV DOL entries carry a one-byte length (0..255), not a BER length.
bool dol_parse(std::span<const uint8_t> dol, std::vector<DolEntry> &out, TlvError *error) {
  std::vector<DolEntry> entries;
  size_t pos = 0;
  while (pos < dol.size()) {
    const size_t start = pos;
    uint32_t tag = 0;
    if (!tlv_read_tag(dol, pos, tag)) return parse_fail(error, "tag truncated or longer than three bytes", start);
    if (pos >= dol.size()) return parse_fail(error, "length truncated", start);
    entries.push_back(DolEntry{tag, dol[pos++]});
  }
  out = std::move(entries);
  return true;
}

DataFormat tag_format(uint32_t tag) {
  const auto &formats = format_dictionary();
  auto found = formats.find(tag);
  return found == formats.end() ? DataFormat::Binary : found->second;
}

// A template cannot be placed in a DOL field, so it is zero-filled like an
// unknown tag, as EMV asks.
Bytes dol_build(const std::vector<DolEntry> &dol, const DolSource &source) {
  Bytes data;
  for (const DolEntry &entry : dol) {
    std::optional<Bytes> value;
    if (!is_constructed_tag(entry.tag) && source) value = source(entry.tag);
    const Bytes field = value ? fit(entry.tag, *value, entry.length) : Bytes(entry.length, 0x00);
    data.insert(data.end(), field.begin(), field.end());
  }
  return data;
}

}  // namespace emv
