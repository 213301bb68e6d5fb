#include "libs/smartcard/reader_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "libs/card/magstripe.h"

namespace emv::smartcard {

namespace {

unsigned env_count(const char *name, unsigned fallback) {
  const char *text = std::getenv(name);
  if (!text || !*text) return fallback;
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' && value < 1000000 ? static_cast<unsigned>(value) : fallback;
}

std::optional<card::Profile> card_profile() {
  const char *path = std::getenv("SMARTCARD_CARD");
  if (!path || !*path) return card::default_profile();
  std::string error;
  auto profile = card::load_profile_file(path, &error);
  if (!profile) std::fprintf(stderr, "SmartCard: card profile %s: %s\n", path, error.c_str());
  return profile;
}

// The card's record of every exchange (SMARTCARD_RECORD), for judging the
// terminal by what the card saw; none when the variable is unset.
std::optional<std::shared_ptr<card::CardRecord>> card_record() {
  const char *path = std::getenv("SMARTCARD_RECORD");
  if (!path || !*path) return std::shared_ptr<card::CardRecord>();
  std::string error;
  auto record = card::CardRecord::open(path, &error);
  if (!record) {
    std::fprintf(stderr, "SmartCard: card record %s: %s\n", path, error.c_str());
    return std::nullopt;
  }
  return record;
}

}  // namespace

Status VirtualReader::open(std::string_view name, std::string_view port) {
  const bool com_port = !port.empty();
  // The smart-card reader answers only to the name SelectReader gives.
  if (!com_port && name != reader_name) return status_bad_argument;
  auto profile = card_profile();
  auto record = card_record();
  std::lock_guard lock(mutex_);
  card_.reset();
  if (!profile) return status_no_profile;
  if (!record) return status_no_record;
  card_ = std::make_unique<card::VirtualCard>(std::move(*profile));
  card_->record_to(std::move(*record));
  com_port_ = com_port;
  insert_polls_ = env_count("SMARTCARD_INSERT_POLLS", 2);
  remove_polls_ = env_count("SMARTCARD_REMOVE_POLLS", 1);
  answer_delay_ms_ = env_count("SMARTCARD_CARD_DELAY_MS", 0);
  await_insertion();
  return status_ok;
}

void VirtualReader::close() {
  std::lock_guard lock(mutex_);
  card_.reset();
  slot_ = Slot::Empty;
}

void VirtualReader::await_insertion() {
  slot_ = Slot::Empty;
  polls_left_ = insert_polls_;
}

Presence VirtualReader::check_connect() {
  std::lock_guard lock(mutex_);
  if (!card_) return presence_none;
  if (slot_ == Slot::Empty) {
    if (polls_left_ > 0) {
      --polls_left_;
      return presence_none;
    }
    card_->reset();  // powered at insertion
    slot_ = Slot::Present;
    polls_left_ = remove_polls_;
    return presence_card;
  }
  // The console polls a present card only while it waits for its removal,
  // which must end even when the kernel never touched the card.
  if (polls_left_ > 0) {
    --polls_left_;
    return presence_card;
  }
  await_insertion();
  return presence_none;
}

void VirtualReader::eject() {
  std::lock_guard lock(mutex_);
  if (card_) await_insertion();
}

bool VirtualReader::card_out() {
  std::lock_guard lock(mutex_);
  return !card_ready();
}

bool VirtualReader::is_open() {
  std::lock_guard lock(mutex_);
  return card_ != nullptr;
}

Status VirtualReader::atr(Bytes &out) {
  std::lock_guard lock(mutex_);
  if (!card_ready()) return status_no_card;
  out = card_->atr();
  return status_ok;
}

Status VirtualReader::transmit(std::span<const uint8_t> command, Bytes &response) {
  std::unique_lock lock(mutex_);
  if (!card_ready()) return status_no_card;
  if (answer_delay_ms_ > 0) {
    // A slow card computes without holding the reader: it may be closed or
    // polled meanwhile, and the answer is only given if the card is still in.
    const auto delay = std::chrono::milliseconds(answer_delay_ms_);
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    if (!card_ready()) return status_no_card;
  }
  response = card_->transmit(command);
  return status_ok;
}

Status VirtualReader::stripe(Bytes &out) {
  std::lock_guard lock(mutex_);
  if (!card_ready()) return status_no_card;
  if (!com_port_) return status_not_supported;
  out = card::stripe_bytes(card_->profile());
  return status_ok;
}

Status VirtualReader::track(int number, std::string &out) {
  std::lock_guard lock(mutex_);
  if (!card_ready()) return status_no_card;
  if (!com_port_) return status_not_supported;
  out = number == 1 ? card::track1_text(card_->profile()) : card::track2_text(card_->profile());
  return out.empty() ? status_no_card : status_ok;
}

VirtualReader &virtual_reader() {
  static VirtualReader reader;
  return reader;
}

}  // namespace emv::smartcard
