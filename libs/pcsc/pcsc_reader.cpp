#include "libs/pcsc/pcsc_reader.h"

#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "libs/pcsc/t0_exchange.h"
#include "libs/pcsc/winscard_library.h"

namespace emv::pcsc {

namespace {

// The console polls for the card once a second and must be able to stop
// between two polls: no poll, lookup or opening keeps it longer than this.
constexpr auto call_time = std::chrono::milliseconds(800);
// A card may compute a cryptogram for well over a second, so an exchange
// gets longer; still short of the five seconds the console gives a running
// transaction to stop.
constexpr auto exchange_time = std::chrono::milliseconds(3000);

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

// The reader's state flags as of now (a zero time-out never waits for a
// change); nothing when the service or the reader is not there.
std::optional<DWORD> reader_state(const WinscardLibrary &api, SCARDCONTEXT context, const std::string &name) {
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  if (api.get_status_change(context, 0, &state, 1) != SCARD_S_SUCCESS) return std::nullopt;
  if (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) return std::nullopt;
  return state.dwEventState;
}

bool holds_card(DWORD state) { return (state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_MUTE); }

// pcsc-lite and Windows count a reader's card insertions and removals in the
// high word of its state: a card swapped between two polls changes the count
// even when no poll saw the slot empty.
DWORD event_count(DWORD state) { return state >> 16; }

// What look_up yields: the body's result with a fresh context of its own.
template <typename Result, typename Body>
std::optional<Result> look_up(Body body) {
  const WinscardLibrary *api = winscard();
  if (!api) return std::nullopt;
  auto result = std::make_shared<std::optional<Result>>();
  auto call = [api, body, result] {
    auto context = establish(*api);
    if (!context) return;
    *result = body(*api, *context);
    api->release_context(*context);
  };
  if (service_calls()->run(call, call_time) != ServiceCalls::Outcome::done) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::vector<std::string> list_readers() {
  return look_up<std::vector<std::string>>(readers_of).value_or(std::vector<std::string>{});
}

std::optional<std::string> find_reader(std::string_view fragment) {
  for (auto &name : list_readers())
    if (name.find(fragment) != std::string::npos) return name;
  return std::nullopt;
}

std::optional<std::string> find_reader_with_card() {
  auto first_with_card = [](const WinscardLibrary &api, SCARDCONTEXT context) -> std::optional<std::string> {
    for (auto &name : readers_of(api, context)) {
      auto state = reader_state(api, context, name);
      if (state && holds_card(*state)) return name;
    }
    return std::nullopt;
  };
  return look_up<std::string>(first_with_card);
}

// The reader's dealings with the service. Used on the service thread only,
// one call at a time, except for the closing flag.
class PcscReader::Connection {
 public:
  Connection(const WinscardLibrary &api, std::string_view name) : api_(api), name_(name) {}

  // Set when the reader lets go of this connection: its waits end at once.
  std::atomic<bool> closing{false};

  // Reaches the service and finds the reader listed.
  bool open() {
    if (!establish_context()) return false;
    auto names = readers_of(api_, *context_);
    if (std::find(names.begin(), names.end(), name_) != names.end()) return true;
    release_context();
    return false;
  }

  void close() {
    disconnect();
    release_context();
  }

  // After a call given up on, what the card and the service went through is
  // unknown: the next poll connects anew.
  void start_anew() { close(); }

  Presence poll() {
    auto state = current_state();
    const bool card_lost = std::exchange(card_lost_with_context_, false);
    if (!state || !holds_card(*state)) {
      disconnect();
      seen_events_.reset();
      return Presence::absent;
    }
    const DWORD events = event_count(*state);
    const bool swapped = card_lost || (seen_events_ && *seen_events_ != events) || handle_lost_its_card();
    seen_events_ = events;
    if (swapped) disconnect();
    if (!card_ && !connect()) return Presence::absent;
    return swapped ? Presence::another_card : Presence::present;
  }

  std::optional<Bytes> atr() {
    if (!card_) return std::nullopt;
    Bytes atr(MAX_ATR_SIZE);
    DWORD atr_size = static_cast<DWORD>(atr.size());
    if (card_status(atr.data(), &atr_size) != SCARD_S_SUCCESS) {
      disconnect();
      return std::nullopt;
    }
    atr.resize(atr_size);
    return atr;
  }

  std::optional<Bytes> transmit(std::span<const uint8_t> command) {
    if (!card_) return std::nullopt;
    auto response = exchange_apdu(command, protocol_, [this](std::span<const uint8_t> raw) { return transmit_raw(raw); });
    // A failed exchange (card pulled out, reset by another program) leaves
    // the card in an unknown state: let it go, the next poll starts anew.
    if (!response) disconnect();
    return response;
  }

 private:
  bool establish_context() {
    context_ = establish(api_);
    return context_.has_value();
  }

  // The reader's state, with a context established anew once when the
  // service lost the old one (restarted: SCARD_E_NO_SERVICE, stale handle)
  // or the reader went away and may be back under its name.
  std::optional<DWORD> current_state() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!context_ && !establish_context()) return std::nullopt;
      if (auto state = reader_state(api_, *context_, name_)) return state;
      // A card seen through the context that was lost went with it: one in
      // the slot now, even the same one put back, is another insertion, so
      // that a removal wait ends as it does for a swapped card. The new
      // service's event count cannot tell, as it starts afresh.
      if (card_ || seen_events_) card_lost_with_context_ = true;
      close();
    }
    return std::nullopt;
  }

  LONG card_status(BYTE *atr, DWORD *atr_size) {
    DWORD state = 0, protocol = 0;
    return api_.status(*card_, nullptr, nullptr, &state, &protocol, atr, atr_size);
  }

  // Whether the connected card was taken out since; a handle gone stale for
  // another reason (the card reset by another program) is let go too, so
  // that the card is connected afresh.
  bool handle_lost_its_card() {
    if (!card_) return false;
    BYTE atr[MAX_ATR_SIZE];
    DWORD atr_size = sizeof atr;
    const LONG status = card_status(atr, &atr_size);
    if (status == SCARD_S_SUCCESS) return false;
    disconnect();
    return status == SCARD_W_REMOVED_CARD;
  }

  bool connect() {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Shared, so that other programs (a card browser, pcsc_scan) may look on.
    if (api_.connect(*context_, name_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) != SCARD_S_SUCCESS)
      return false;
    card_ = card;
    protocol_ = protocol == SCARD_PROTOCOL_T0 ? Protocol::T0 : Protocol::T1;
    return true;
  }

  void disconnect() {
    if (!card_) return;
    // The service powers an unused card down by itself. Asking it to do so at
    // once fails for a card already pulled out, after which the vpcd driver
    // misses the next card inserted.
    api_.disconnect(*card_, SCARD_LEAVE_CARD);
    card_.reset();
  }

  // A new context may be a new service, whose event counts start afresh.
  void release_context() {
    if (!context_) return;
    api_.release_context(*context_);
    context_.reset();
    seen_events_.reset();
  }

  std::optional<Bytes> transmit_raw(std::span<const uint8_t> command) {
    SCARD_IO_REQUEST send_pci{protocol_ == Protocol::T0 ? DWORD{SCARD_PROTOCOL_T0} : DWORD{SCARD_PROTOCOL_T1},
                              sizeof(SCARD_IO_REQUEST)};
    Bytes answer(max_raw_response);
    DWORD answer_size = max_raw_response;
    if (api_.transmit(*card_, &send_pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(),
                      &answer_size) != SCARD_S_SUCCESS)
      return std::nullopt;
    answer.resize(answer_size);
    return answer;
  }

  const WinscardLibrary &api_;
  const std::string name_;
  std::optional<SCARDCONTEXT> context_;
  std::optional<SCARDHANDLE> card_;
  Protocol protocol_ = Protocol::T1;
  std::optional<DWORD> seen_events_;  // event count when the last poll saw a card
  bool card_lost_with_context_ = false;
};

PcscReader::~PcscReader() { close(); }

bool PcscReader::open(std::string_view name) {
  close();
  const WinscardLibrary *api = winscard();
  if (!api) return false;
  auto connection = std::make_shared<Connection>(*api, name);
  auto opened = std::make_shared<bool>(false);
  if (calls_->run([connection, opened] { *opened = connection->open(); }, call_time) != ServiceCalls::Outcome::done ||
      !*opened) {
    calls_->post([connection] { connection->close(); });
    return false;
  }
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
  return true;
}

void PcscReader::close() {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::exchange(connection_, nullptr);
  }
  if (!connection) return;
  connection->closing = true;
  calls_->wake_waiters();
  calls_->post([connection] { connection->close(); });
}

bool PcscReader::is_open() {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

template <typename Result, typename Call>
std::optional<Result> PcscReader::on_connection(std::chrono::milliseconds timeout, Call call) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
  }
  if (!connection) return std::nullopt;
  auto result = std::make_shared<std::optional<Result>>();
  auto run = [connection, call, result] {
    if (!connection->closing) *result = call(*connection);
  };
  switch (calls_->run(run, timeout, &connection->closing)) {
    case ServiceCalls::Outcome::done:
      return std::move(*result);
    case ServiceCalls::Outcome::timed_out:
    case ServiceCalls::Outcome::abandoned:
      calls_->post([connection] { connection->start_anew(); });
      return std::nullopt;
    case ServiceCalls::Outcome::refused:
      return std::nullopt;
  }
  return std::nullopt;
}

Presence PcscReader::card_present() {
  return on_connection<Presence>(call_time, [](Connection &c) { return c.poll(); }).value_or(Presence::absent);
}

std::optional<Bytes> PcscReader::atr() {
  return on_connection<Bytes>(call_time, [](Connection &c) { return c.atr(); });
}

std::optional<Bytes> PcscReader::transmit(std::span<const uint8_t> command) {
  Bytes copy(command.begin(), command.end());  // the call may outlive this one
  return on_connection<Bytes>(exchange_time, [copy](Connection &c) { return c.transmit(copy); });
}

}  // namespace emv::pcsc
