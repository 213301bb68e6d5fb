// The thirteen exports of libemv_ker.so; the C contract is in
// binding/emv_ker_api.h, what the kernel passes to the callbacks in
// kernel_callbacks.md.
#include <algorithm>
#include <cstring>

#include "libs/emv/dol.h"
#include "libs/emv/tags.h"
#include "libs/emv_ker/exports.h"
#include "libs/emv_ker/kernel.h"
#include "libs/emv_ker/result_codes.h"

using namespace emv;
using namespace emv::kernel;

namespace {

// Status results of the exports other than the run.
constexpr uint32_t kOk = 0;
// Status codes returned by the registry, uninit and data exports.
constexpr uint32_t kNoKernel = 1;
constexpr uint32_t kBadArgument = 2;
constexpr uint32_t kAbsent = 3;
constexpr uint32_t kTooSmall = 4;

// Longest setup file name taken from the run's buffer.
constexpr uint32_t kMaxSetupName = 4096;

// All or nothing: a value larger than capacity writes nothing and leaves out_len as it was.
uint32_t write_out(std::span<const uint8_t> bytes, uint8_t *out, uint32_t *out_len, uint32_t capacity) {
  if (!out || !out_len) return kBadArgument;
  if (bytes.size() > capacity) return kTooSmall;
  std::copy(bytes.begin(), bytes.end(), out);
  *out_len = static_cast<uint32_t>(bytes.size());
  return kOk;
}

std::string setup_name(const char *buffer, const uint32_t *length, uint32_t capacity) {
  // The name ends at the first NUL within the smallest of the stated length, the capacity and
  // 4096; e.g. length 20 and capacity 10 read at most 10 bytes.
  uint32_t limit = std::min({*length, capacity, kMaxSetupName});
  const char *end = std::find(buffer, buffer + limit, '\0');
  return std::string(buffer, end);
}

// A tag counts as known when it has a dictionary name or a value in the store.
bool is_known_tag(const DataStore &data, uint32_t tag) { return tag_name(tag) != nullptr || data.has(tag); }

// Tags of a list written without lengths; empty when it does not parse.
std::vector<uint32_t> tags_without_lengths(std::span<const uint8_t> list) {
  std::vector<uint32_t> tags;
  for (size_t pos = 0; pos < list.size();) {
    uint32_t tag = 0;
    // One unreadable tag makes the whole reading empty.
    if (!tlv_read_tag(list, pos, tag)) return {};
    tags.push_back(tag);
  }
  return tags;
}

std::vector<uint32_t> tags_with_lengths(std::span<const uint8_t> list) {
  std::vector<DolEntry> dol;
  std::vector<uint32_t> tags;
  if (dol_parse(list, dol))
    for (const DolEntry &entry : dol) tags.push_back(entry.tag);
  return tags;
}

size_t known_count(const DataStore &data, const std::vector<uint32_t> &tags) {
  return std::ranges::count_if(tags, [&](uint32_t tag) { return is_known_tag(data, tag); });
}

// A list may come with or without lengths, and the bytes do not say which:
// the reading whose tags are the more often known ones wins (ties: without).
std::vector<uint32_t> tags_of_list(const DataStore &data, std::span<const uint8_t> list) {
  auto bare = tags_without_lengths(list), with = tags_with_lengths(list);
  if (with.empty()) return bare;
  if (bare.empty()) return with;
  // Compares known/size of both readings by cross-multiplying instead of dividing; e.g. with
  // lengths 2 of 3 known, without 3 of 6: 2*6 = 12 > 3*3 = 9, so the reading with lengths wins.
  // Equal ratios pick the reading without lengths.
  return known_count(data, with) * bare.size() > known_count(data, bare) * with.size() ? with : bare;
}

}  // namespace

extern "C" {

uint32_t EMV_KER_CALL emv_kernelInit(uint32_t) { return start_kernel(); }

uint32_t EMV_KER_CALL emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback) {
  auto instance = kernel_for(kernel);
  if (!instance) return kNoKernel;
  // Index 0 is refused; slots has EMV_CB_MAX_INDEX + 1 entries, so the upper bound is in range.
  if (index < 1 || index > EMV_CB_MAX_INDEX) return kBadArgument;
  instance->callbacks.slots[index] = callback;
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernelUnInit(uint32_t *kernel) {
  if (!kernel) return kBadArgument;
  // The caller's handle is zeroed only when a kernel was stopped.
  if (!stop_kernel(*kernel)) return kNoKernel;
  *kernel = 0;
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernel_run(uint32_t kernel, uint32_t, uint8_t, char *setup_buf,
                                                               uint32_t *setup_len, uint32_t setup_capacity) {
  auto instance = kernel_for(kernel);
  // Setup failures return kSetupError, with the reason stored as the kernel's last error when
  // there is a kernel.
  if (!instance) return result::kSetupError;
  if (!setup_buf || !setup_len) {
    instance->set_last_error("no setup file name given");
    return result::kSetupError;
  }
  std::string name = setup_name(setup_buf, setup_len, setup_capacity);
  if (name.empty()) {
    instance->set_last_error("empty setup file name");
    return result::kSetupError;
  }
  return instance->run(name);
}

uint32_t EMV_KER_CALL emv_kernelGetCardData(uint32_t tag, uint8_t *buf, uint32_t *len,
                                                                      uint32_t max) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  if (!buf || !len) return kBadArgument;
  auto value = instance->data.get(tag);
  if (!value) return kAbsent;
  // Unlike write_out, a value longer than max is cut to max bytes and still returns kOk; only the
  // value is written, with no tag or length.
  uint32_t written = static_cast<uint32_t>(std::min<size_t>(value->size(), max));
  std::copy_n(value->begin(), written, buf);
  *len = written;
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernelSetCardData(uint32_t tag, const uint8_t *value,
                                                                      uint32_t len) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  // A null value is allowed with length 0 and stores an empty value.
  if (tag == 0 || (!value && len != 0)) return kBadArgument;
  std::span<const uint8_t> bytes(value, len);
  // Written to presets as well as to the live data.
  instance->presets.set(tag, bytes);
  instance->data.set(tag, bytes);
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernelSetBerTlvData(const uint8_t *tlv, uint32_t len) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  std::vector<Tlv> objects;
  // A null buffer is refused even with length 0; an undecodable buffer stores nothing.
  if (!tlv || !tlv_decode(std::span(tlv, len), objects)) return kBadArgument;
  instance->presets.set_all(objects);
  instance->data.set_all(objects);
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernelGetCamData(uint8_t *buf, uint32_t *len, uint32_t max) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  Bytes out;
  // TVR, TSI and CVM results, each TLV-encoded and concatenated; absent ones are left out, so the
  // buffer may be empty.
  for (uint32_t tag : {0x95u, 0x9Bu, 0x9F34u}) {
    if (auto value = instance->data.get(tag)) {
      Bytes object = tlv_encode(tag, *value);
      out.insert(out.end(), object.begin(), object.end());
    }
  }
  return write_out(out, buf, len, max);
}

uint32_t EMV_KER_CALL emv_kernelGetErrData(char *buf, uint32_t max) {
  auto instance = current_kernel();
  // Works without a kernel, returning a fixed text.
  std::string text = instance ? instance->last_error() : "no kernel started";
  if (buf && max > 0) {
    size_t copied = std::min<size_t>(text.size(), max - 1);
    std::memcpy(buf, text.data(), copied);
    buf[copied] = '\0';
  }
  // Returns the full text length, so a result of max or more means the text was cut; with no
  // buffer or max 0 it only reports the length.
  return static_cast<uint32_t>(text.size());
}

uint32_t EMV_KER_CALL emv_kernelClearData(void) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  instance->clear();
  return kOk;
}

uint32_t EMV_KER_CALL emv_kernelGetDataByTag(uint32_t tag, uint8_t *buf, uint32_t *len,
                                                                       uint32_t max) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  auto value = instance->data.get(tag);
  if (!value) return kAbsent;
  // Unlike emv_kernelGetCardData, the answer is the whole TLV object, refused entirely when it
  // does not fit.
  return write_out(tlv_encode(tag, *value), buf, len, max);
}

// Whole objects only: what does not fit is left out and the result says so,
// with out_len the bytes written.
uint32_t EMV_KER_CALL emv_GetTLVBufByDOL(uint32_t, const uint8_t *dol, uint32_t dol_len,
                                                                   uint8_t *out, uint32_t *out_len,
                                                                   uint32_t out_capacity) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  if (!dol || !out || !out_len) return kBadArgument;
  Bytes result;
  bool cut = false;
  for (uint32_t tag : tags_of_list(instance->data, std::span(dol, dol_len))) {
    auto value = instance->data.get(tag);
    // Tags with no value are skipped and do not affect the result code.
    if (!value) continue;
    Bytes object = tlv_encode(tag, *value);
    if (result.size() + object.size() > out_capacity) {
      cut = true;
      // Later, smaller objects may still fit after one is left out, so the output follows the
      // list's order but can have gaps.
      continue;
    }
    result.insert(result.end(), object.begin(), object.end());
  }
  std::copy(result.begin(), result.end(), out);
  *out_len = static_cast<uint32_t>(result.size());
  return cut ? kTooSmall : kOk;
}

uint32_t EMV_KER_CALL emv_GetTLVBufByCDOL(uint32_t which, uint8_t *out, uint32_t *out_len,
                                                                    uint32_t out_capacity) {
  auto instance = current_kernel();
  if (!instance) return kNoKernel;
  if (which != 1 && which != 2) return kBadArgument;
  Bytes data = instance->cdol_data(static_cast<int>(which));
  // An empty CDOL buffer counts as absent.
  if (data.empty()) return kAbsent;
  return write_out(data, out, out_len, out_capacity);
}

}  // extern "C"
