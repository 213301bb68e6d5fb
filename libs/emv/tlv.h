// BER-TLV as EMV uses it: multi-byte tags, long-form lengths, constructed
// objects. Decoding refuses malformed input with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emv {

using Bytes = std::vector<uint8_t>;

struct Tlv {
  uint32_t tag = 0;          // as written, e.g. 0x9F02, 0x9F8201
  Bytes value;
  std::vector<Tlv> children; // filled for constructed tags
  bool constructed() const { return (tag_first_byte() & 0x20) != 0; }
  uint8_t tag_first_byte() const;
};

struct TlvError {
  std::string reason;        // e.g. "tag truncated", "length truncated"
  size_t offset = 0;
};

// Decodes a sequence of objects (00 and FF padding between objects skipped).
// Constructed objects are decoded recursively into children and keep their
// raw contents in value. On failure out is untouched.
bool tlv_decode(std::span<const uint8_t> in, std::vector<Tlv> &out, TlvError *error = nullptr);

Bytes tlv_encode_tag(uint32_t tag);
Bytes tlv_encode_length(size_t length);
Bytes tlv_encode(uint32_t tag, std::span<const uint8_t> value);
Bytes tlv_encode(const Tlv &tlv);

// Depth-first search for tag in decoded objects.
const Tlv *tlv_find(const std::vector<Tlv> &objects, uint32_t tag);

// Reads one tag / length at in[pos], advancing pos; false when truncated.
bool tlv_read_tag(std::span<const uint8_t> in, size_t &pos, uint32_t &tag);
bool tlv_read_length(std::span<const uint8_t> in, size_t &pos, size_t &length);

// Hex helpers for tests and traces (upper case, no blanks; blanks and '|'
// ignored on input).
std::string to_hex(std::span<const uint8_t> bytes);
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace emv
