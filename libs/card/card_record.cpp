/*
 * Writes a plain-text account of every command a virtual card received and what it answered.
 * CardRecord::open appends to a file. power_on starts a numbered transaction. exchange writes a
 * numbered command header, the raw command and response and the status word, then fields decoded
 * for each instruction. Command data of GET PROCESSING OPTIONS, INTERNAL AUTHENTICATE and GENERATE
 * AC is split by the selected application's PDOL, DDOL (9F49), CDOL1 (8C) or CDOL2 (8D).
 * generate_ac_round_ picks which CDOL applies; power_on and SELECT both reset it. Each of power_on
 * and exchange flushes the file before returning.
 */
#include "libs/card/card_record.h"

#include <cerrno>
#include <cstring>

#include "libs/emv/apdu.h"
#include "libs/emv/dol.h"

namespace emv::card {

namespace {

constexpr uint8_t ins_select = 0xA4, ins_read_record = 0xB2, ins_get_data = 0xCA, ins_get_challenge = 0x84,
                  ins_gpo = 0xA8, ins_verify = 0x20, ins_internal_authenticate = 0x88, ins_generate_ac = 0xAE,
                  ins_external_authenticate = 0x82;

// An instruction not listed here is named "INS-" followed by its byte in hex.
std::string command_name(uint8_t ins) {
  switch (ins) {
    case ins_select: return "SELECT";
    case ins_read_record: return "READ-RECORD";
    case ins_get_data: return "GET-DATA";
    case ins_get_challenge: return "GET-CHALLENGE";
    case ins_gpo: return "GET-PROCESSING-OPTIONS";
    case ins_verify: return "VERIFY";
    case ins_internal_authenticate: return "INTERNAL-AUTHENTICATE";
    case ins_generate_ac: return "GENERATE-AC";
    case ins_external_authenticate: return "EXTERNAL-AUTHENTICATE";
    default: return "INS-" + to_hex(Bytes{ins});
  }
}

// Cryptogram types as P1 of GENERATE AC and the CID carry them (bits 8-7).
std::string cryptogram_type(uint8_t bits) {
  // Only bits 8-7 count, so the CDA bit and low bits are ignored: P1 0x90 reads as ARQC. The value
  // 0xC0 is reserved in both places.
  switch (bits & 0xC0) {
    case 0x00: return "AAC";
    case 0x40: return "TC";
    case 0x80: return "ARQC";
    default: return "RFU";
  }
}

// The CID of a GENERATE AC answer (format 1: first byte of 80; format 2:
// 9F27 in 77); nothing when the card gave none.
std::optional<uint8_t> answered_cid(std::span<const uint8_t> response) {
  ResponseApdu answer;
  // An undecodable answer or any status other than 9000 means no CID.
  if (!ResponseApdu::decode(response, answer) || answer.sw != 0x9000) return std::nullopt;
  std::vector<Tlv> objects;
  // The data must be exactly one top-level object; anything after it also gives no CID.
  if (!tlv_decode(answer.data, objects) || objects.size() != 1) return std::nullopt;
  if (objects[0].tag == 0x80 && !objects[0].value.empty()) return objects[0].value[0];
  // Any template other than 80 or 77, or a 9F27 not exactly one byte long, yields nothing.
  const Tlv *cid = objects[0].tag == 0x77 ? tlv_find(objects[0].children, 0x9F27) : nullptr;
  if (!cid || cid->value.size() != 1) return std::nullopt;
  return cid->value[0];
}

// " dol NAME" and a " value TAG HEX" line per entry, or why the data does
// not follow the list.
std::vector<std::string> decode_by_dol(const std::string &name, const Bytes *dol_value,
                                       std::span<const uint8_t> data) {
  if (!dol_value) return {" dol none"};
  std::vector<DolEntry> dol;
  if (!dol_parse(*dol_value, dol)) return {" dol " + name + " malformed"};
  size_t expected = 0;
  // The expected length is the sum of the entry lengths, e.g. entries of 6, 2 and 4 bytes expect
  // 12 bytes of data.
  for (const DolEntry &entry : dol) expected += entry.length;
  if (expected != data.size())
    return {" dol " + name + " mismatch " + std::to_string(data.size()) + " " + std::to_string(expected)};
  std::vector<std::string> lines{" dol " + name};
  size_t offset = 0;
  for (const DolEntry &entry : dol) {
    // Values are consecutive slices in DOL order; the length check above keeps every subspan
    // inside data.
    lines.push_back(" value " + to_hex(tlv_encode_tag(entry.tag)) + " " + to_hex(data.subspan(offset, entry.length)));
    offset += entry.length;
  }
  return lines;
}

// The command data of GET PROCESSING OPTIONS is template 83 around the PDOL data.
std::span<const uint8_t> pdol_data(std::span<const uint8_t> data) {
  size_t pos = 0, length = 0;
  uint32_t tag = 0;
  if (!tlv_read_tag(data, pos, tag) || tag != 0x83 || !tlv_read_length(data, pos, length) || pos + length != data.size())
    return data;
  return data.subspan(pos);
}

}  // namespace

std::shared_ptr<CardRecord> CardRecord::open(const std::string &path, std::string *error) {
  // Mode "ab" creates the file when it is absent and puts every write at its end. On failure error
  // is written unchecked, so callers must pass a non-null pointer.
  std::FILE *file = std::fopen(path.c_str(), "ab");
  if (!file) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, which make_shared cannot reach, so the object is built with new.
  return std::shared_ptr<CardRecord>(new CardRecord(file));
}

// The file closes only when the last shared owner lets go.
CardRecord::~CardRecord() { std::fclose(file_); }

void CardRecord::line(const std::string &text) { std::fprintf(file_, "%s\n", text.c_str()); }

void CardRecord::power_on(std::span<const uint8_t> atr) {
  // Restarting the round makes the first GENERATE AC after a reset decode by CDOL1.
  generate_ac_round_ = 0;
  // transactions_ counts power-ons over the life of this object, starting at 1.
  line("transaction " + std::to_string(++transactions_) + " " + to_hex(atr));
  std::fflush(file_);
}

void CardRecord::exchange(std::span<const uint8_t> command, std::span<const uint8_t> response,
                          const Application *app) {
  std::vector<std::string> lines;
  CommandApdu c;
  // An undecodable command is still written raw, named MALFORMED, and gets no decoded fields.
  const bool parsed = CommandApdu::decode(command, c);
  // commands_ is never reset, so command numbers run on across transactions.
  lines.push_back("command " + std::to_string(++commands_) + " " + (parsed ? command_name(c.ins) : "MALFORMED"));
  lines.push_back(" capdu " + to_hex(command));
  lines.push_back(" rapdu " + to_hex(response));
  // The status word is the last two bytes; a shorter response gets no sw line.
  if (response.size() >= 2) lines.push_back(" sw " + to_hex(response.last(2)));
  auto add = [&](std::vector<std::string> more) { lines.insert(lines.end(), more.begin(), more.end()); };
  // Without a selected application every DOL lookup is null, which decode_by_dol writes as " dol
  // none".
  auto find = [&](uint32_t tag) { return app ? app->find(tag) : nullptr; };
  if (parsed) {
    switch (c.ins) {
      case ins_select:
        generate_ac_round_ = 0;
        lines.push_back(" name " + to_hex(c.data));
        // P2 0x02 asks for the next occurrence; every other P2 is written as first.
        lines.push_back(std::string(" occurrence ") + (c.p2 == 0x02 ? "next" : "first"));
        break;
      case ins_read_record:
        // The SFI sits in bits 8-4 of P2, e.g. P2 0x0C gives SFI 1.
        lines.push_back(" sfi " + std::to_string(c.p2 >> 3));
        lines.push_back(" record " + std::to_string(c.p1));
        break;
      case ins_get_data:
        lines.push_back(" tag " + to_hex(Bytes{c.p1, c.p2}));
        break;
      case ins_gpo:
        // An empty PDOL is treated as none.
        add(decode_by_dol("PDOL", app && !app->pdol.empty() ? &app->pdol : nullptr, pdol_data(c.data)));
        break;
      case ins_verify:
        // No data is a query for tries left; otherwise P2 0x88 is enciphered and any other P2
        // plaintext.
        lines.push_back(std::string(" pin ") + (c.data.empty() ? "none" : c.p2 == 0x88 ? "enciphered" : "plaintext"));
        break;
      case ins_internal_authenticate:
        add(decode_by_dol("DDOL", find(0x9F49), c.data));
        break;
      case ins_generate_ac: {
        // The round counts every GENERATE AC sent, whatever the card answered.
        const unsigned round = ++generate_ac_round_;
        lines.push_back(" round " + std::to_string(round));
        lines.push_back(" requested " + cryptogram_type(c.p1));
        lines.push_back(std::string(" cda ") + (c.p1 & 0x10 ? "yes" : "no"));
        const auto cid = answered_cid(response);
        lines.push_back(" answered " + (cid ? cryptogram_type(*cid) : std::string("none")));
        // Round 1 decodes by 8C, round 2 by 8D; later rounds get no DOL lines.
        if (round <= 2) add(decode_by_dol(round == 1 ? "CDOL1" : "CDOL2", find(round == 1 ? 0x8C : 0x8D), c.data));
        break;
      }
      case ins_external_authenticate:
        // Only 10 bytes of data are split, into an 8-byte ARPC and a 2-byte ARC; any other length
        // appears only in the capdu line.
        if (c.data.size() == 10) {
          lines.push_back(" arpc " + to_hex(std::span(c.data).first(8)));
          lines.push_back(" arc " + to_hex(std::span(c.data).subspan(8)));
        }
        break;
      default:
        break;
    }
  }
  // Lines are gathered first so the whole exchange is written in one pass and flushed once.
  for (const std::string &text : lines) line(text);
  std::fflush(file_);
}

}  // namespace emv::card
