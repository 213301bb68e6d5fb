#include "libs/conformance/case_run.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/conformance/pcsc_slot.h"

namespace conformance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 20;
// Enough of a long output to see why a case failed, not the whole of it.
constexpr size_t kOutputTail = 4000;
constexpr size_t kRecordShown = 64 * 1024;

std::string join(const std::string &folder, const std::string &name) { return (fs::path(folder) / name).string(); }

std::string tail(const std::string &text, size_t bytes) {
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// The operator's part, in the headless script language both the headless
// console and the Windows driver read. Entries are confirmed ahead, so the
// kernel passes each wait when it comes. A card in a PC/SC slot leaves only
// once the program has ended, so there the operator closes at the removal
// prompt instead of waiting for the card to go.
std::string operator_script(Operator op, bool card_in_slot) {
  std::string script = "init\nwait \"Init_EMVKernel() ok.\" 30\nstart\n";
  if (card_in_slot)
    return script + "wait \"Start EMV Transaction\" 30\namount\npin\nwait \"Please remove card\" 60\nclose\n";
  switch (op) {
    case Operator::CloseAtAmount:
      return script + "wait \"" + std::string(kAsksAmount) + "\" 30\nclose\n";
    case Operator::CloseAtPin:
      return script + "wait \"Start EMV Transaction\" 30\namount\nwait \"" + std::string(kAsksPin) + "\" 30\nclose\n";
    case Operator::Answer:
      break;
  }
  return script + "wait \"Start EMV Transaction\" 30\namount\npin\nwait \"Start_EmvExamle() result is ok.\" 60\nclose\n";
}

// Why the runner stops a console that waits for what will not come: the
// kernel ended the transaction without the request the operator waits for.
std::string stop_reason(Operator op, const std::string &log) {
  if (op == Operator::Answer || log.find(kResultShown) == std::string::npos) return {};
  const std::string_view awaited = op == Operator::CloseAtAmount ? kAsksAmount : kAsksPin;
  if (log.find(awaited) != std::string::npos) return {};
  return op == Operator::CloseAtAmount ? "the kernel ended the transaction without asking for the amount"
                                       : "the kernel ended the transaction without asking for the PIN";
}

// Runs the console until it ends, the case's time is up, or waiting on
// is pointless; its log and ending in evidence.
ConsoleEvidence run_console(const Case &c, const Bench &bench, const RunOptions &options, const CaseFiles &files,
                            const std::string &card) {
  ConsoleEvidence evidence;
  ProcessLaunch launch = console_process(bench, files);
  launch.env = {{"SMARTCARD_READER", "virtual"},      {"SMARTCARD_CARD", card},
                {"SMARTCARD_INSERT_POLLS", "0"},      {"SMARTCARD_REMOVE_POLLS", "0"},
                {"SMARTCARD_RECORD", files.record},
                {"EMV_KERNEL_TRACE", options.trace ? std::optional<std::string>(files.trace) : std::nullopt}};
  std::string error;
  auto process = Process::start(launch, error);
  if (!process) {
    evidence.ended_early = error;
    return evidence;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(options.case_timeout_s);
  while (!process->wait(kPollMs, evidence.exit_code)) {
    evidence.ended_early = stop_reason(c.op, read_file(files.journal));
    if (evidence.ended_early.empty() && Clock::now() >= deadline)
      evidence.ended_early = "no end within " + std::to_string(options.case_timeout_s) + " s";
    if (evidence.ended_early.empty()) continue;
    process->kill();
    process->wait(-1, evidence.exit_code);
    evidence.exit_code = -1;
    break;
  }
  evidence.log = read_file(files.journal);
  evidence.stderr_text = read_file(files.err);
  return evidence;
}

// What our kernel's trace adds to a failure: where it stopped, and the TVR,
// TSI and CVM results it ended with.
std::string trace_diagnostics(const std::string &trace) {
  std::string step, data;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("STEP: ", 0) == 0 && line != "STEP: end") step = line.substr(6);
    if (line.rfind("DATA: ", 0) == 0) data += (data.empty() ? "" : ", ") + line.substr(6);
  }
  if (step.empty()) return {};
  return "kernel trace: last step " + step + (data.empty() ? "" : "; ended with " + data);
}

std::string failure_message(const std::vector<Check> &checks, const ConsoleEvidence *console,
                            const CardEvidence &card) {
  std::string message;
  auto add = [&](const std::string &text) { message += (message.empty() ? "" : "; ") + text; };
  if (console && !console->ended_early.empty()) add(console->ended_early);
  if (console && console->ended_early.empty() && console->exit_code != 0) {
    std::string last = console->stderr_text;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    add("console exit " + std::to_string(console->exit_code) + ": " + tail(last.substr(last.rfind('\n') + 1), 300));
  }
  if (!card.recorded) add("the card recorded nothing");
  for (const Check &check : checks)
    if (!check.passed) add(check.what + ": expected " + check.expected + ", got " + check.actual);
  return message;
}

// Whole setup file for a case that needs its own terminal setup; empty when
// this kernel has none (its own format is unknown to the battery).
std::string setup_for(const Case &c, const Bench &bench, const RunOptions &options) {
  if (c.setup.empty()) return bench.setup_file;
  if (!options.setups.empty()) return join(options.setups, c.setup);
  if (options.ours) return join(join(bench.battery, "setups"), c.setup);
  return {};
}

std::string skip_reason(const Case &c, const std::string &setup, const RunOptions &options) {
  if (setup.empty()) return "needs terminal setup " + c.setup + " in this kernel's format (--setups)";
  if (!fs::exists(setup)) return "terminal setup " + setup + " missing";
  if (!options.pcsc_command.empty() && c.op != Operator::Answer)
    return "the operator's close cannot be played to a program under test";
  return {};
}

bool prepare_folder(const Case &c, const Bench &bench, const std::string &setup, const CaseFiles &files,
                    bool in_slot, std::string &error) {
  std::error_code failed;
  fs::create_directories(files.dir, failed);
  if (!failed) fs::copy_file(bench.reader_txt, join(files.dir, "reader.txt"), fs::copy_options::overwrite_existing, failed);
  if (!failed)
    fs::copy_file(setup, join(files.dir, "test_ttype14.cfg"), fs::copy_options::overwrite_existing, failed);
  if (failed || !write_file(files.script, operator_script(c.op, in_slot))) {
    error = "cannot prepare " + files.dir + (failed ? ": " + failed.message() : "");
    return false;
  }
  return true;
}

}  // namespace

CaseFiles::CaseFiles(const std::string &folder)
    : dir(folder),
      script(join(folder, "case.script")),
      pane(join(folder, "pane.txt")),
      journal(join(folder, "journal.txt")),
      out(join(folder, "stdout.txt")),
      err(join(folder, "stderr.txt")),
      record(join(folder, "card-record.txt")),
      trace(join(folder, "trace.txt")) {}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

CaseReport run_case(const Case &c, const Bench &bench, const RunOptions &options, const std::string &folder) {
  const auto began = Clock::now();
  CaseReport report;
  report.c = &c;
  const CaseFiles files(folder);
  const std::string setup = setup_for(c, bench, options);
  report.message = skip_reason(c, setup, options);
  if (!report.message.empty()) {
    report.outcome = Outcome::Skip;
    return report;
  }
  if (!prepare_folder(c, bench, setup, files, !options.pcsc_command.empty(), report.message)) {
    report.outcome = Outcome::Fail;
    return report;
  }
  const std::string card = fs::absolute(join(bench.battery, c.card)).string();
  ConsoleEvidence console;
  const bool by_console = options.pcsc_command.empty();
  if (by_console)
    console = run_console(c, bench, options, files, card);
  else if (std::string error; !run_on_pcsc_slot(bench, options, files, card, error))
    report.message = error;
  const CardEvidence evidence = parse_card_record(read_file(files.record));
  report.checks = judge(c, evidence, by_console ? &console : nullptr);
  report.commands = command_summary(evidence);
  const std::string why = failure_message(report.checks, by_console ? &console : nullptr, evidence);
  if (!why.empty()) report.message += (report.message.empty() ? "" : "; ") + why;
  report.outcome = report.message.empty() ? Outcome::Pass : Outcome::Fail;
  if (report.outcome == Outcome::Fail) {
    const std::string diagnostics = trace_diagnostics(read_file(files.trace));
    report.output = "card record:\n" + tail(read_file(files.record), kRecordShown) +
                    (by_console ? "\nconsole standard error (end):\n" + tail(console.stderr_text, kOutputTail) : "") +
                    (diagnostics.empty() ? "" : "\n" + diagnostics + "\n");
    if (!diagnostics.empty()) report.message += " (" + diagnostics + ")";
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return report;
}

}  // namespace conformance
