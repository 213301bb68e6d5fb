// Feeds arbitrary bytes to the BER-TLV, DOL and APDU decoders and checks
// that whatever they accept survives a round trip through the encoders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/emv/apdu.h"
#include "libs/emv/dol.h"
#include "libs/emv/tlv.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Re-encoding drops padding and uses minimal lengths, so constructed values
// may change bytes; tags, primitive values and the tree shape may not.
bool same_tree(const std::vector<emv::Tlv> &a, const std::vector<emv::Tlv> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || !same_tree(a[i].children, b[i].children)) return false;
    if (!a[i].constructed() && a[i].value != b[i].value) return false;
  }
  return true;
}

void check_tlv(std::span<const uint8_t> in) {
  std::vector<emv::Tlv> objects;
  emv::TlvError error;
  if (!emv::tlv_decode(in, objects, &error)) {
    require(!error.reason.empty() && error.offset < in.size());
    return;
  }
  emv::Bytes encoded;
  for (const emv::Tlv &object : objects) {
    const emv::Bytes one = emv::tlv_encode(object);
    encoded.insert(encoded.end(), one.begin(), one.end());
  }
  std::vector<emv::Tlv> again;
  require(emv::tlv_decode(encoded, again));
  require(same_tree(objects, again));
}

void check_dol(std::span<const uint8_t> in) {
  std::vector<emv::DolEntry> dol;
  if (!emv::dol_parse(in, dol)) return;
  size_t expected = 0;
  for (const emv::DolEntry &entry : dol) expected += entry.length;
  // Values of every size, from the input itself, exercise all cut/pad paths.
  const emv::DolSource source = [&](uint32_t tag) -> std::optional<emv::Bytes> {
    if (tag % 3 == 0) return std::nullopt;
    return emv::Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(tag % (in.size() + 1)));
  };
  require(emv::dol_build(dol, source).size() == expected);
}

void check_apdu(std::span<const uint8_t> in) {
  emv::CommandApdu command;
  if (emv::CommandApdu::decode(in, command)) {
    const emv::Bytes encoded = command.encode();
    require(std::equal(encoded.begin(), encoded.end(), in.begin(), in.end()));
  }
  emv::ResponseApdu response;
  if (emv::ResponseApdu::decode(in, response)) {
    const emv::Bytes encoded = response.encode();
    require(std::equal(encoded.begin(), encoded.end(), in.begin(), in.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  check_tlv(in);
  check_dol(in);
  check_apdu(in);
  return 0;
}
