// The kernel's data objects (tag -> value) of one transaction: terminal data
// from the setup file and the callbacks, and what the card returned. The
// exports read it from the console's threads while a run may write it, so
// every access is locked and hands out copies.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "libs/emv/tlv.h"

namespace emv::kernel {

class DataStore {
 public:
  void set(uint32_t tag, std::span<const uint8_t> value);
  std::optional<Bytes> get(uint32_t tag) const;
  bool has(uint32_t tag) const;
  void erase(uint32_t tag);
  void clear();
  // Stores every primitive object of the decoded TLV tree.
  void set_all(const std::vector<Tlv> &objects);
  // Copies every entry of other into this store, replacing what is there.
  void merge(const DataStore &other);
  // Back to the entries of snapshot, except the tags in kept: they keep
  // what they have here.
  void restore(const DataStore &snapshot, std::span<const uint32_t> kept);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, Bytes> values_;
};

}  // namespace emv::kernel
