#include "libs/pcsc/pcsc_reader.h"

#include <algorithm>

#include "libs/pcsc/winscard_library.h"

namespace emv::pcsc {

namespace {

// Short APDUs answer with at most 256 data bytes and SW1 SW2.
constexpr DWORD max_raw_response = 258;

std::optional<SCARDCONTEXT> establish(const WinscardLibrary &api) {
  SCARDCONTEXT context = 0;
  if (api.establish_context(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
    return std::nullopt;
  return context;
}

std::vector<std::string> split_multi_string(const std::vector<char> &text) {
  std::vector<std::string> names;
  for (auto it = text.begin(); it != text.end() && *it != '\0';) {
    auto end = std::find(it, text.end(), '\0');
    names.emplace_back(it, end);
    it = end == text.end() ? end : end + 1;
  }
  return names;
}

std::vector<std::string> readers_of(const WinscardLibrary &api, SCARDCONTEXT context) {
  DWORD size = 0;
  if (api.list_readers(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return {};
  std::vector<char> text(size);
  if (api.list_readers(context, nullptr, text.data(), &size) != SCARD_S_SUCCESS) return {};
  text.resize(std::min<size_t>(size, text.size()));
  return split_multi_string(text);
}

// The reader's state flags as of now: a zero time-out never waits.
std::optional<DWORD> reader_state(const WinscardLibrary &api, SCARDCONTEXT context, const std::string &name) {
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  if (api.get_status_change(context, 0, &state, 1) != SCARD_S_SUCCESS) return std::nullopt;
  return state.dwEventState;
}

bool holds_card(DWORD state) { return (state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_MUTE); }

}  // namespace

std::vector<std::string> list_readers() {
  const WinscardLibrary *api = winscard();
  if (!api) return {};
  auto context = establish(*api);
  if (!context) return {};
  auto names = readers_of(*api, *context);
  api->release_context(*context);
  return names;
}

std::optional<std::string> find_reader(std::string_view fragment) {
  for (auto &name : list_readers())
    if (name.find(fragment) != std::string::npos) return name;
  return std::nullopt;
}

std::optional<std::string> find_reader_with_card() {
  const WinscardLibrary *api = winscard();
  if (!api) return std::nullopt;
  auto context = establish(*api);
  if (!context) return std::nullopt;
  std::optional<std::string> found;
  for (auto &name : readers_of(*api, *context)) {
    auto state = reader_state(*api, *context, name);
    if (state && holds_card(*state)) {
      found = name;
      break;
    }
  }
  api->release_context(*context);
  return found;
}

PcscReader::~PcscReader() { close(); }

bool PcscReader::open(std::string_view name) {
  std::lock_guard lock(mutex_);
  disconnect();
  release_context();
  const WinscardLibrary *api = winscard();
  if (!api) return false;
  context_ = establish(*api);
  if (!context_) return false;
  auto names = readers_of(*api, *context_);
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    release_context();
    return false;
  }
  name_ = name;
  return true;
}

void PcscReader::close() {
  std::lock_guard lock(mutex_);
  disconnect();
  release_context();
}

bool PcscReader::is_open() {
  std::lock_guard lock(mutex_);
  return context_.has_value();
}

bool PcscReader::card_present() {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  if (!reader_sees_card()) {
    disconnect();
    return false;
  }
  // A card swapped between two polls leaves a handle to the old one.
  if (card_ && !card_atr()) disconnect();
  return card_ || connect();
}

std::optional<Bytes> PcscReader::atr() {
  std::lock_guard lock(mutex_);
  if (!card_) return std::nullopt;
  auto atr = card_atr();
  if (!atr) disconnect();
  return atr;
}

std::optional<Bytes> PcscReader::transmit(std::span<const uint8_t> command) {
  std::lock_guard lock(mutex_);
  if (!card_) return std::nullopt;
  auto response = exchange_apdu(command, protocol_, [this](std::span<const uint8_t> raw) { return transmit_raw(raw); });
  // A failed exchange (card pulled out, reset by another program) leaves the
  // card in an unknown state: let it go, the next presence poll starts anew.
  if (!response) disconnect();
  return response;
}

std::optional<Bytes> PcscReader::transmit_raw(std::span<const uint8_t> command) {
  if (!card_) return std::nullopt;
  SCARD_IO_REQUEST send_pci{protocol_ == Protocol::T0 ? DWORD{SCARD_PROTOCOL_T0} : DWORD{SCARD_PROTOCOL_T1},
                            sizeof(SCARD_IO_REQUEST)};
  Bytes answer(max_raw_response);
  DWORD answer_size = max_raw_response;
  if (winscard()->transmit(*card_, &send_pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                           answer.data(), &answer_size) != SCARD_S_SUCCESS)
    return std::nullopt;
  answer.resize(answer_size);
  return answer;
}

bool PcscReader::reader_sees_card() {
  auto state = reader_state(*winscard(), *context_, name_);
  return state && holds_card(*state);
}

std::optional<Bytes> PcscReader::card_atr() {
  Bytes atr(MAX_ATR_SIZE);
  DWORD atr_size = static_cast<DWORD>(atr.size());
  DWORD state = 0, protocol = 0;
  if (winscard()->status(*card_, nullptr, nullptr, &state, &protocol, atr.data(), &atr_size) != SCARD_S_SUCCESS)
    return std::nullopt;
  atr.resize(atr_size);
  return atr;
}

bool PcscReader::connect() {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  // Shared, so that other programs (a card browser, pcsc_scan) may look on.
  if (winscard()->connect(*context_, name_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                          &protocol) != SCARD_S_SUCCESS)
    return false;
  card_ = card;
  protocol_ = protocol == SCARD_PROTOCOL_T0 ? Protocol::T0 : Protocol::T1;
  return true;
}

void PcscReader::disconnect() {
  if (!card_) return;
  // The service powers an unused card down by itself. Asking it to do so at
  // once fails for a card already pulled out, after which the vpcd driver
  // misses the next card inserted.
  winscard()->disconnect(*card_, SCARD_LEAVE_CARD);
  card_.reset();
}

void PcscReader::release_context() {
  if (!context_) return;
  winscard()->release_context(*context_);
  context_.reset();
  name_.clear();
}

}  // namespace emv::pcsc
