// emv-vcard: puts the virtual EMV card into a PC/SC reader slot through the
// vpcd reader driver. Connecting inserts the card; closing, after
// --remove-after seconds or on SIGINT/SIGTERM, takes it out.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "libs/vcard/card_front.h"
#include "libs/vcard/vpcd_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Printed to stderr on any unrecognised argument or bad value, with exit status 2.
constexpr const char *usage =
    "usage: emv-vcard [--card FILE] [--record FILE] [--port PORT] [--remove-after SECONDS] [--t0-transfer]\n"
    "  --card FILE           card profile (JSON); the default profile otherwise\n"
    "  --record FILE         append every command and answer to FILE (the card's record)\n"
    "  --port PORT           vpcd port on 127.0.0.1 (default 35963: slot \"Virtual PCD 00 00\")\n"
    "  --remove-after SECS   take the card out after SECS seconds\n"
    "  --t0-transfer         hand out response data by GET RESPONSE (61xx) and\n"
    "                        ask for the exact Le (6Cxx), as T=0 cards do\n";

// How often the loop looks at the clock and the stop request.
constexpr auto idle_step = std::chrono::milliseconds(100);

// Written only by request_stop from SIGINT or SIGTERM and read by serve's loop; volatile
// sig_atomic_t is the type a handler may write for the loop to read.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

struct Options {
  std::string card_file;
  std::string record_file;
  uint16_t port = emv::vcard::default_vpcd_port;
  std::optional<double> remove_after_s;
  bool t0_transfer = false;
};

// Accepts only text strtod reads entirely, with a value from 0 to max; e.g. "12x", "" and "-1"
// give nothing, and so does NaN, since both comparisons fail.
std::optional<double> parse_number(std::string_view text, double max) {
  std::string copy(text);
  char *end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || *end != '\0' || !(value >= 0 && value <= max)) return std::nullopt;
  return value;
}

std::optional<Options> parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last falls to the else branch and is a usage error.
    const bool has_value = i + 1 < argc;
    if (arg == "--t0-transfer") {
      options.t0_transfer = true;
    } else if (arg == "--card" && has_value) {
      options.card_file = argv[++i];
    } else if (arg == "--record" && has_value) {
      options.record_file = argv[++i];
    } else if (arg == "--port" && has_value) {
      auto port = parse_number(argv[++i], 65535);
      // The port must be a whole number from 1 up: 80.5 casts to 80, which differs, so it is
      // rejected.
      if (!port || *port < 1 || *port != static_cast<uint16_t>(*port)) return std::nullopt;
      options.port = static_cast<uint16_t>(*port);
    } else if (arg == "--remove-after" && has_value) {
      // At most a year of seconds, and fractions are allowed, e.g. 0.5.
      options.remove_after_s = parse_number(argv[++i], 86400.0 * 365);
      if (!options.remove_after_s) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::optional<emv::card::Profile> load_card(const std::string &file) {
  // No --card means the built-in default profile; a failed load is reported here and returns
  // nothing.
  if (file.empty()) return emv::card::default_profile();
  std::string error;
  auto profile = emv::card::load_profile_file(file, &error);
  if (!profile) std::fprintf(stderr, "emv-vcard: card profile %s: %s\n", file.c_str(), error.c_str());
  return profile;
}

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait for the driver must end at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Answers the driver until a stop is asked for or due; false when the link
// broke first.
bool serve(emv::vcard::VpcdLink &link, emv::vcard::CardFront &card, std::optional<Clock::time_point> remove_at) {
  // The deadline and stop flag are checked once per pass, so a stop is seen after at most one
  // idle_step wait plus the message in hand.
  while (!stop_requested && !(remove_at && Clock::now() >= *remove_at)) {
    switch (link.wait(idle_step)) {
      case emv::vcard::VpcdLink::Wait::Idle:
        continue;
      case emv::vcard::VpcdLink::Wait::Closed:
        return false;
      case emv::vcard::VpcdLink::Wait::Message:
        break;
    }
    auto message = link.receive();
    if (!message) return false;
    auto reply = card.answer(*message);
    // Controls that take no answer return nothing, and nothing is sent back for them.
    if (reply && !link.send(*reply)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(usage, stderr);
    return 2;
  }
  auto profile = load_card(options->card_file);
  if (!profile) return 1;
  emv::card::VirtualCard virtual_card(std::move(*profile));
  if (!options->record_file.empty()) {
    std::string error;
    auto record = emv::card::CardRecord::open(options->record_file, &error);
    if (!record) {
      std::fprintf(stderr, "emv-vcard: card record %s: %s\n", options->record_file.c_str(), error.c_str());
      return 1;
    }
    // The record is attached before the card moves into CardFront, which owns it from then on.
    virtual_card.record_to(std::move(record));
  }
  emv::vcard::CardFront card(std::move(virtual_card), options->t0_transfer);

  // Handlers go in before connecting, so a stop also interrupts a blocked connect, which then
  // fails.
  install_stop_handlers();
  emv::vcard::VpcdLink link;
  std::string error;
  if (!link.connect("127.0.0.1", options->port, error)) {
    std::fprintf(stderr, "emv-vcard: cannot reach vpcd at 127.0.0.1:%u: %s\n", options->port, error.c_str());
    return 1;
  }
  std::printf("emv-vcard: card inserted (vpcd port %u)\n", options->port);
  std::fflush(stdout);

  std::optional<Clock::time_point> remove_at;
  // The seconds, possibly fractional, become a time point once, before the loop starts.
  if (options->remove_after_s)
    remove_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*options->remove_after_s));
  const bool stopped = serve(link, card, remove_at);
  link.close();
  // Exit 1 when the driver's side ended first, 0 after a requested or timed removal.
  if (!stopped) {
    std::fputs("emv-vcard: vpcd closed the link\n", stderr);
    return 1;
  }
  std::puts("emv-vcard: card removed");
  return 0;
}
