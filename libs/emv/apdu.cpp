#include "libs/emv/apdu.h"

namespace emv {

namespace {

constexpr size_t header_size = 4;
constexpr size_t max_short_data = 255;
constexpr uint16_t max_short_le = 256;
// Le 00 asks for up to 256 bytes: what EMV sends wherever a response is due.
constexpr uint16_t any_length = 256;

CommandApdu command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::span<const uint8_t> data,
                    std::optional<uint16_t> le) {
  CommandApdu apdu;
  apdu.cla = cla;
  apdu.ins = ins;
  apdu.p1 = p1;
  apdu.p2 = p2;
  apdu.data.assign(data.begin(), data.end());
  apdu.le = le;
  return apdu;
}

}  // namespace

Bytes CommandApdu::encode() const {
  if (data.size() > max_short_data || (le && *le > max_short_le)) return {};
  Bytes raw{cla, ins, p1, p2};
  if (!data.empty()) {
    raw.push_back(static_cast<uint8_t>(data.size()));
    raw.insert(raw.end(), data.begin(), data.end());
  }
  // 256 wraps to 00 as the short form wants; 0 is taken the same way.
  if (le) raw.push_back(static_cast<uint8_t>(*le));
  return raw;
}

bool CommandApdu::decode(std::span<const uint8_t> raw, CommandApdu &out) {
  if (raw.size() < header_size) return false;
  CommandApdu apdu = command(raw[0], raw[1], raw[2], raw[3], {}, std::nullopt);
  const auto body = raw.subspan(header_size);
  auto le_of = [](uint8_t byte) -> uint16_t { return byte == 0 ? any_length : byte; };
  if (body.size() == 1) {
    apdu.le = le_of(body[0]);
  } else if (!body.empty()) {
    // Lc 00 would open an extended-length body, which short APDUs do not have.
    const size_t lc = body[0];
    if (lc == 0 || (body.size() != 1 + lc && body.size() != 2 + lc)) return false;
    apdu.data.assign(body.begin() + 1, body.begin() + 1 + lc);
    if (body.size() == 2 + lc) apdu.le = le_of(body[1 + lc]);
  }
  out = std::move(apdu);
  return true;
}

Bytes ResponseApdu::encode() const {
  Bytes raw = data;
  raw.push_back(sw1());
  raw.push_back(sw2());
  return raw;
}

bool ResponseApdu::decode(std::span<const uint8_t> raw, ResponseApdu &out) {
  if (raw.size() < 2) return false;
  const size_t n = raw.size() - 2;
  out.data.assign(raw.begin(), raw.begin() + n);
  out.sw = static_cast<uint16_t>(raw[n] << 8 | raw[n + 1]);
  return true;
}

CommandApdu select_by_name(std::span<const uint8_t> name, bool next) {
  return command(0x00, 0xA4, 0x04, next ? 0x02 : 0x00, name, any_length);
}

CommandApdu read_record(uint8_t sfi, uint8_t record) {
  // P2: SFI in the upper five bits, 100 = "P1 is a record number".
  return command(0x00, 0xB2, record, static_cast<uint8_t>(sfi << 3 | 0x04), {}, any_length);
}

CommandApdu get_processing_options(std::span<const uint8_t> pdol_data) {
  return command(0x80, 0xA8, 0x00, 0x00, tlv_encode(0x83, pdol_data), any_length);
}

CommandApdu get_data(uint16_t tag) {
  return command(0x80, 0xCA, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), {}, any_length);
}

CommandApdu get_challenge() { return command(0x00, 0x84, 0x00, 0x00, {}, any_length); }

// VERIFY and EXTERNAL AUTHENTICATE answer with a status word only: no Le.
CommandApdu verify(uint8_t p2_qualifier, std::span<const uint8_t> pin_data) {
  return command(0x00, 0x20, 0x00, p2_qualifier, pin_data, std::nullopt);
}

CommandApdu internal_authenticate(std::span<const uint8_t> ddol_data) {
  return command(0x00, 0x88, 0x00, 0x00, ddol_data, any_length);
}

CommandApdu generate_ac(uint8_t reference_control, std::span<const uint8_t> cdol_data) {
  return command(0x80, 0xAE, reference_control, 0x00, cdol_data, any_length);
}

CommandApdu external_authenticate(std::span<const uint8_t> issuer_auth_data) {
  return command(0x00, 0x82, 0x00, 0x00, issuer_auth_data, std::nullopt);
}

}  // namespace emv
