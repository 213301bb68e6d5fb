#include "libs/emv_ker/read_records.h"

#include "libs/emv_ker/card_commands.h"

namespace emv::kernel {
namespace {

// An AFL may name up to 7650 records; no real card has more than a few dozen,
// and a hostile one must not keep the kernel reading for minutes.
constexpr unsigned kMaxRecords = 255;

// Expiry date, PAN, CDOL1, CDOL2: without them no transaction can be made.
constexpr uint32_t kMandatoryTags[] = {0x5F24, 0x5A, 0x8C, 0x8D};

// Records of SFI 1-10 sign the 70 template's value; those of 11-30 the whole record.
void collect_for_oda(TransactionContext &ctx, uint8_t sfi, const Bytes &record, const std::vector<Tlv> &objects) {
  if (objects.size() != 1 || objects[0].tag != 0x70) {
    ctx.static_data_bad = true;
    return;
  }
  const Bytes &signed_part = sfi <= 10 ? objects[0].value : record;
  ctx.static_data.insert(ctx.static_data.end(), signed_part.begin(), signed_part.end());
}

Flow read_one(TransactionContext &ctx, uint8_t sfi, uint8_t number, bool for_oda) {
  CardReply reply;
  std::string where = "record " + std::to_string(number) + " of SFI " + std::to_string(sfi);
  if (!command::read_record(ctx.card, sfi, number, reply)) return card_error(ctx, "no answer to READ RECORD");
  if (!reply.ok()) return card_error(ctx, where + " not read");
  std::vector<Tlv> objects;
  bool template_70 = tlv_decode(reply.data, objects) && objects.size() == 1 && objects[0].tag == 0x70;
  if (!template_70 && sfi <= 10) return card_error(ctx, where + " is malformed");
  if (for_oda) collect_for_oda(ctx, sfi, reply.data, objects);
  // Records of SFI 11-30 are the issuer's own format; only EMV templates are read.
  if (!template_70) return Flow::Continue;
  return store_card_objects(ctx, objects, Repeats::InTransaction, where);
}

}  // namespace

bool parse_afl(std::span<const uint8_t> afl, std::vector<AflEntry> &entries) {
  entries.clear();
  if (afl.empty() || afl.size() % 4 != 0) return false;
  unsigned records = 0;
  for (size_t i = 0; i < afl.size(); i += 4) {
    AflEntry entry{static_cast<uint8_t>(afl[i] >> 3), afl[i + 1], afl[i + 2], afl[i + 3]};
    if (entry.sfi < 1 || entry.sfi > 30 || entry.first < 1 || entry.last < entry.first ||
        entry.oda_count > entry.last - entry.first + 1)
      return false;
    records += entry.last - entry.first + 1u;
    if (records > kMaxRecords) return false;
    entries.push_back(entry);
  }
  return true;
}

Flow read_application_data(TransactionContext &ctx) {
  ctx.trace.step("read application data");
  std::vector<AflEntry> afl;
  if (!parse_afl(ctx.data.get(0x94).value_or(Bytes{}), afl)) return card_error(ctx, "invalid AFL");
  for (const AflEntry &entry : afl) {
    for (unsigned number = entry.first; number <= entry.last; ++number) {
      bool for_oda = number < entry.first + entry.oda_count;
      if (read_one(ctx, entry.sfi, static_cast<uint8_t>(number), for_oda) == Flow::End) return Flow::End;
    }
  }
  for (uint32_t tag : kMandatoryTags)
    if (!ctx.data.has(tag)) return card_error(ctx, "mandatory data " + tag_text(tag) + " missing");
  return Flow::Continue;
}

}  // namespace emv::kernel
