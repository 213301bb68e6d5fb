/*
 * Keeps each tag's value in a map behind one mutex; every method takes the lock, and get returns a
 * copy. merge and restore lock both stores together. set_status_bit sets single bits in TVR or
 * other status objects through get and set.
 */
#include "libs/emv_ker/data_store.h"

#include "libs/emv_ker/tvr.h"

namespace emv::kernel {

void DataStore::set(uint32_t tag, std::span<const uint8_t> value) {
  std::lock_guard lock(mutex_);
  values_[tag] = Bytes(value.begin(), value.end());
}

std::optional<Bytes> DataStore::get(uint32_t tag) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(tag);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool DataStore::has(uint32_t tag) const {
  std::lock_guard lock(mutex_);
  return values_.count(tag) != 0;
}

void DataStore::erase(uint32_t tag) {
  std::lock_guard lock(mutex_);
  values_.erase(tag);
}

void DataStore::clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
}

void DataStore::set_all(const std::vector<Tlv> &objects) {
  for (const Tlv &object : objects) {
    if (object.constructed())
      set_all(object.children);
    else
      set(object.tag, object.value);
  }
}

void DataStore::merge(const DataStore &other) {
  // Self-merge is skipped, since scoped_lock may not lock the same mutex twice.
  if (&other == this) return;
  std::scoped_lock lock(mutex_, other.mutex_);
  for (const auto &[tag, value] : other.values_) values_[tag] = value;
}

void DataStore::restore(const DataStore &snapshot, std::span<const uint32_t> kept) {
  if (&snapshot == this) return;
  std::scoped_lock lock(mutex_, snapshot.mutex_);
  std::map<uint32_t, Bytes> values = snapshot.values_;
  // A kept tag that is absent here ends up absent, even if snapshot has it.
  for (uint32_t tag : kept) {
    values.erase(tag);
    if (auto current = values_.find(tag); current != values_.end()) values.insert(*current);
  }
  values_ = std::move(values);
}

static size_t status_length(uint32_t tag) { return tag == kTagTvr ? 5 : 2; }

void set_status_bit(DataStore &data, uint32_t tag, StatusBit bit) {
  Bytes value = data.get(tag).value_or(Bytes{});
  // Pads a missing or short value with zeros to 5 bytes for TVR, 2 for other tags.
  value.resize(status_length(tag), 0);
  value[bit.byte] |= bit.mask;
  data.set(tag, value);
}

}  // namespace emv::kernel
