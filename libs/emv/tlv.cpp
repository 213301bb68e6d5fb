/*
 * Decodes and encodes BER-TLV in the form EMV uses. read_tag and read_length each parse one header
 * field and report a Fault. The Decoder walks a buffer with them, recursing into constructed
 * objects, and turns the first fault into a TlvError with a reason and an absolute offset. The
 * encoders rebuild tag, length and value as bytes, and tlv_find searches a decoded tree.
 */
#include "libs/emv/tlv.h"

namespace emv {

namespace {

// Hostile input must not exhaust the stack; EMV templates nest two or three
// levels deep, so sixteen is generous.
constexpr int max_nesting = 16;
// EMV tags are at most three bytes; longer ones do not fit the tag numbers we use.
constexpr size_t max_tag_bytes = 3;
// Length forms 81..84.
constexpr size_t max_length_bytes = 4;

enum class Fault {
  None,
  TagTruncated,
  TagTooLong,
  LengthTruncated,
  LengthIndefinite,
  LengthTooLong,
  ValueTruncated,
  InnerOverrun,
  NestingTooDeep,
};

const char *fault_reason(Fault fault) {
  switch (fault) {
    case Fault::None: return "";
    case Fault::TagTruncated: return "tag truncated";
    case Fault::TagTooLong: return "tag longer than three bytes";
    case Fault::LengthTruncated: return "length truncated";
    case Fault::LengthIndefinite: return "indefinite length";
    case Fault::LengthTooLong: return "length field longer than four bytes";
    case Fault::ValueTruncated: return "value shorter than its length";
    case Fault::InnerOverrun: return "inner object overruns its constructed parent";
    case Fault::NestingTooDeep: return "nesting too deep";
  }
  return "";
}

// Running out of bytes inside a constructed value means the inner object
// claims more than its parent holds.
bool is_truncation(Fault fault) {
  return fault == Fault::TagTruncated || fault == Fault::LengthTruncated ||
         fault == Fault::ValueTruncated;
}

// A first tag byte whose low five bits are all set announces more tag bytes, e.g. 9F; 5A stands
// alone.
bool tag_continues(uint8_t first_byte) { return (first_byte & 0x1F) == 0x1F; }
bool is_padding(uint8_t byte) { return byte == 0x00 || byte == 0xFF; }

Fault read_tag(std::span<const uint8_t> in, size_t &pos, uint32_t &tag) {
  if (pos >= in.size()) return Fault::TagTruncated;
  uint8_t byte = in[pos++];
  tag = byte;
  if (!tag_continues(byte)) return Fault::None;
  size_t count = 1;
  do {
    // The check comes before each extra byte is read, so the first byte and at most two more are
    // taken. A third byte that still has bit 8 set is refused: DF 81 01 is accepted, DF 81 81 is
    // not.
    if (count == max_tag_bytes) return Fault::TagTooLong;
    if (pos >= in.size()) return Fault::TagTruncated;
    byte = in[pos++];
    tag = tag << 8 | byte;
    ++count;
  } while (byte & 0x80);
  return Fault::None;
}

Fault read_length(std::span<const uint8_t> in, size_t &pos, size_t &length) {
  if (pos >= in.size()) return Fault::LengthTruncated;
  uint8_t first = in[pos++];
  if (first < 0x80) {
    length = first;
    return Fault::None;
  }
  size_t count = first & 0x7F;
  if (count == 0) return Fault::LengthIndefinite;  // not allowed in EMV
  if (count > max_length_bytes) return Fault::LengthTooLong;
  // Compared as bytes remaining, so a length form of 82 with one byte left fails as truncated
  // before any digit is read.
  if (in.size() - pos < count) return Fault::LengthTruncated;
  length = 0;
  // Big-endian, so 82 01 2C gives 300.
  for (size_t i = 0; i < count; ++i) length = length << 8 | in[pos++];
  return Fault::None;
}

// Walks one input buffer. in_ and error_ are shared by every nesting level, and failure unwinds at
// once, so only the first fault is written.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> in, TlvError *error) : in_(in), error_(error) {}

  // Decodes the objects in in_[begin, end); offsets in errors are absolute.
  bool objects(size_t begin, size_t end, int depth, std::vector<Tlv> &out) {
    size_t pos = begin;
    while (pos < end) {
      if (is_padding(in_[pos])) {
        ++pos;
        continue;
      }
      Tlv object;
      if (!one(end, depth, pos, object)) return false;
      out.push_back(std::move(object));
    }
    return true;
  }

 private:
  bool one(size_t end, int depth, size_t &pos, Tlv &object) {
    const size_t start = pos;
    const auto bounded = in_.first(end);
    size_t length = 0;
    Fault fault = read_tag(bounded, pos, object.tag);
    if (fault == Fault::None) fault = read_length(bounded, pos, length);
    if (fault == Fault::None && end - pos < length) fault = Fault::ValueTruncated;
    // Inside a template, any truncation becomes InnerOverrun, because reads are bounded by the
    // parent's end rather than the buffer's. The offset is where the faulty object starts.
    if (fault != Fault::None) return fail(depth > 0 && is_truncation(fault) ? Fault::InnerOverrun : fault, start);
    // The raw value is kept even for templates, so a constructed object holds both its bytes in
    // value and its parsed children.
    object.value.assign(in_.begin() + pos, in_.begin() + pos + length);
    if (object.constructed()) {
      // Objects may sit at depths 0 to 15, but a template at depth 15 is refused.
      if (depth + 1 >= max_nesting) return fail(Fault::NestingTooDeep, start);
      if (!objects(pos, pos + length, depth + 1, object.children)) return false;
    }
    pos += length;
    return true;
  }

  bool fail(Fault fault, size_t offset) {
    if (error_) *error_ = TlvError{fault_reason(fault), offset};
    return false;
  }

  std::span<const uint8_t> in_;
  TlvError *error_;
};

void append(Bytes &to, std::span<const uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

}  // namespace

// Shifts off low bytes until one is left: 0x9F02 gives 9F, and 0xBF0C gives BF.
uint8_t Tlv::tag_first_byte() const {
  uint32_t first = tag;
  while (first > 0xFF) first >>= 8;
  return static_cast<uint8_t>(first);
}

bool tlv_decode(std::span<const uint8_t> in, std::vector<Tlv> &out, TlvError *error) {
  std::vector<Tlv> objects;
  // out changes only on success; a failure leaves the caller's vector as it was.
  if (!Decoder(in, error).objects(0, in.size(), 0, objects)) return false;
  out = std::move(objects);
  return true;
}

Bytes tlv_encode_tag(uint32_t tag) {
  Bytes bytes;
  int shift = 24;
  while (shift > 0 && (tag >> shift) == 0) shift -= 8;
  for (; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(tag >> shift));
  return bytes;
}

Bytes tlv_encode_length(size_t length) {
  if (length < 0x80) return {static_cast<uint8_t>(length)};
  Bytes digits;
  // 200 gives 81 C8, and 300 gives 82 01 2C: the count of digit bytes goes into the low bits of
  // the first byte.
  for (size_t rest = length; rest != 0; rest >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(rest));
  Bytes bytes{static_cast<uint8_t>(0x80 | digits.size())};
  append(bytes, digits);
  return bytes;
}

Bytes tlv_encode(uint32_t tag, std::span<const uint8_t> value) {
  Bytes bytes = tlv_encode_tag(tag);
  append(bytes, tlv_encode_length(value.size()));
  append(bytes, value);
  return bytes;
}

// Children, when present, are the value: a template built in code carries
// its contents there rather than in value.
Bytes tlv_encode(const Tlv &tlv) {
  if (tlv.children.empty()) return tlv_encode(tlv.tag, tlv.value);
  Bytes value;
  for (const Tlv &child : tlv.children) append(value, tlv_encode(child));
  return tlv_encode(tlv.tag, value);
}

// Searches depth first in document order: an object is checked before its children, and the first
// match wins. The pointer refers into objects and lasts only while that vector is unchanged.
const Tlv *tlv_find(const std::vector<Tlv> &objects, uint32_t tag) {
  for (const Tlv &object : objects) {
    if (object.tag == tag) return &object;
    if (const Tlv *inner = tlv_find(object.children, tag)) return inner;
  }
  return nullptr;
}

bool tlv_read_tag(std::span<const uint8_t> in, size_t &pos, uint32_t &tag) {
  size_t next = pos;
  if (read_tag(in, next, tag) != Fault::None) return false;
  // pos moves only when the whole tag was read, so a failed read leaves the caller where it was.
  pos = next;
  return true;
}

bool tlv_read_length(std::span<const uint8_t> in, size_t &pos, size_t &length) {
  size_t next = pos;
  if (read_length(in, next, length) != Fault::None) return false;
  pos = next;
  return true;
}

}  // namespace emv
