#include <chrono>
#include <thread>

#include "libs/conformance/pcsc_slot.h"

namespace conformance {
namespace {

using Clock = std::chrono::steady_clock;

// The service polls its readers: a card taken out and the next put in at
// once could go unseen, so the slot stays empty this long between cases.
constexpr auto kSlotSettles = std::chrono::milliseconds(1500);

// emv-vcard says so on standard output once the driver has the card.
bool wait_for_insertion(Process &vcard, const std::string &out, std::string &error) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (int code = 0; Clock::now() < deadline;) {
    if (read_file(out).find("card inserted") != std::string::npos) return true;
    if (vcard.wait(20, code)) {
      error = "emv-vcard ended with " + std::to_string(code) + " (is vpcd in pcscd?)";
      return false;
    }
  }
  error = "emv-vcard did not insert the card within 10 s";
  return false;
}

}  // namespace

bool run_on_pcsc_slot(const Bench &bench, const RunOptions &options, const CaseFiles &files, const std::string &card,
                      std::string &error) {
  ProcessLaunch slot{bench.vcard, {"--card", card, "--record", files.record}, files.dir, {}, files.dir + "/vcard.out",
                     files.dir + "/vcard.err"};
  auto vcard = Process::start(slot, error);
  if (!vcard || !wait_for_insertion(*vcard, slot.stdout_file, error)) return false;
  // The program finds its operator script and files in the case's folder.
  ProcessLaunch program{"/bin/sh", {"-c", options.pcsc_command}, files.dir,
                        {{"EMV_CASE_CARD", card}, {"EMV_CASE_DIR", files.dir}}, files.out, files.err};
  auto run = Process::start(program, error);
  if (!run) return false;
  int code = 0;
  if (!run->wait(options.case_timeout_s * 1000, code)) {
    run->kill();
    error = "the program did not end within " + std::to_string(options.case_timeout_s) + " s";
  } else if (code != 0) {
    error = "the program ended with " + std::to_string(code);
  }
  vcard->kill();
  vcard->wait(-1, code);
  std::this_thread::sleep_for(kSlotSettles);
  return error.empty();
}

}  // namespace conformance
