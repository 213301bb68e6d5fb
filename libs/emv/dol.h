// Data object lists (PDOL, CDOL1/2, DDOL, TDOL) and the data built from them.
#pragma once

#include <functional>
#include <optional>

#include "libs/emv/tlv.h"

namespace emv {

struct DolEntry {
  uint32_t tag;
  size_t length;
};

enum class DataFormat { Numeric, CompressedNumeric, Binary };

// Each entry is a tag and a one-byte length. On failure out is untouched and
// error tells the reason and the offset of the entry at fault.
bool dol_parse(std::span<const uint8_t> dol, std::vector<DolEntry> &out, TlvError *error = nullptr);

// Format of a tag from the dictionary (n, cn, or binary and the rest).
DataFormat tag_format(uint32_t tag);

// Value source: the tag's value, or nullopt when unknown (filled with zeros).
using DolSource = std::function<std::optional<Bytes>(uint32_t tag)>;

// Builds the concatenated data: n cut/padded on the left with 00, cn cut on
// the right and padded with FF, the rest cut/padded on the right with 00.
// Templates (constructed tags) are zero-filled without asking the source.
Bytes dol_build(const std::vector<DolEntry> &dol, const DolSource &source);

}  // namespace emv
