// emv-conformance: runs the card battery against a kernel library (or a
// PC/SC terminal program) and judges every case by what the card was asked
// and what the console showed. See the battery's README.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "libs/conformance/case_filter.h"
#include "libs/conformance/case_run.h"
#include "libs/conformance/wine_mode.h"

namespace {

namespace fs = std::filesystem;
using namespace conformance;

constexpr const char *kUsage =
    "usage: emv-conformance [options]\n"
    "  --kernel PATH        the kernel library to test (default: the bench's own)\n"
    "  --bench DIR          console, reader library, reader.txt, test_ttype14.cfg (default: found beside this program)\n"
    "  --battery DIR        battery.txt, cards/ and setups/ (default: found beside the bench)\n"
    "  --setups DIR         terminal setups in this kernel's format, named as the table's setup= options;\n"
    "                       without it such cases are skipped for a kernel other than the project's\n"
    "  --only REGEX         only the cases whose name matches (matching none is an error)\n"
    "  -j N                 N cases at a time, each in its own folder (default: the processors)\n"
    "  --junit FILE         also write the results as JUnit XML\n"
    "  --work DIR           keep each case's folder in DIR (default: a temporary folder, removed)\n"
    "  --case-timeout S     seconds one case may take (default 60)\n"
    "  --no-trace           do not let the project's kernel write its trace (judged as any other kernel)\n"
    "  --pcsc COMMAND       judge COMMAND, a PC/SC terminal program run once per case in the case's\n"
    "                       folder, by the card's record alone, the card in a vpcd slot (Linux)\n"
    "  --windows            the battery through the 32-bit Windows console under Wine (Linux)\n"
    "  --windows-bench DIR  the Windows bench for --windows (default: beside this bench)\n"
    "exit status: 0 every case run passed, 1 a case failed, 2 unusable arguments, bench or table\n";

struct Options {
  std::string kernel, bench, battery, setups, only, junit, work, pcsc, windows_bench;
  // hardware_concurrency may return 0, so the max keeps at least one job; the min caps the default
  // at 8, e.g. 16 processors give 8.
  int jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  int case_timeout_s = 60;
  bool trace = true, windows = false;
  // Each option is stored here as the user gave it, so the Windows runner can parse it again;
  // --windows and --windows-bench are kept out because this side consumes them.
  std::vector<std::string> forwarded;  // what the Windows runner gets with --windows
};

// Returns nullopt for an unknown word, a number out of range, or an option that takes a value but
// comes last; main then prints the usage and exits with 2.
std::optional<Options> parse_options(int argc, char **argv) {
  Options o;
  std::vector<std::string> words(argv + 1, argv + argc);
  // -jN as make and ctest take it.
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i].size() > 2 && words[i].rfind("-j", 0) == 0) {
      // The value goes in right after the flag, e.g. "-j4" becomes "-j" "4"; the next pass then
      // sees "4", which does not start with -j, so nothing is split twice.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words[i].substr(2));
      words[i] = "-j";
    }
  // The loop below indexes argv, so it is rebuilt from the split words; the pointers stay valid
  // because words is not changed again while they are used.
  std::vector<char *> split{argv[0]};
  for (std::string &word : words) split.push_back(word.data());
  argc = static_cast<int>(split.size());
  argv = split.data();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Checked before either lambda advances i, so a value-taking option never reads past the last
    // argument.
    const bool has_value = i + 1 < argc;
    auto value = [&](std::string &slot) {
      slot = argv[++i];
      if (arg != "--windows-bench") o.forwarded.insert(o.forwarded.end(), {arg, slot});
    };
    auto number = [&](int &slot, int low, int high) {
      char *end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // The end pointer must reach the terminator, so "4x" is refused; an empty value parses as 0,
      // which is below both lower bounds (1 for -j, 1 for --case-timeout).
      if (*end != '\0' || n < low || n > high) return false;
      slot = static_cast<int>(n);
      o.forwarded.insert(o.forwarded.end(), {arg, argv[i]});
      return true;
    };
    std::string *slot = arg == "--kernel" ? &o.kernel : arg == "--bench" ? &o.bench : arg == "--battery" ? &o.battery
                        : arg == "--setups" ? &o.setups : arg == "--only" ? &o.only : arg == "--junit" ? &o.junit
                        : arg == "--work" ? &o.work : arg == "--pcsc" ? &o.pcsc
                        : arg == "--windows-bench" ? &o.windows_bench : nullptr;
    // A known option with no value following fails this test and the later ones, and ends in the
    // else branch as an error.
    if (slot && has_value) {
      value(*slot);
    } else if (arg == "-j" && has_value) {
      if (!number(o.jobs, 1, 64)) return std::nullopt;
    } else if (arg == "--case-timeout" && has_value) {
      if (!number(o.case_timeout_s, 1, 3600)) return std::nullopt;
    } else if (arg == "--no-trace") {
      o.trace = false;
      o.forwarded.push_back(arg);
    } else if (arg == "--windows") {
      o.windows = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::string join(const std::string &folder, const std::string &name) { return (fs::path(folder) / name).string(); }

// The bench: named, or beside this program (a build's bench folder, the
// Windows zip), or where an installation put it (<prefix>/bin with
// <prefix>/lib/emv-console and <prefix>/share/emv-console).
bool find_bench(const Options &o, Bench &bench, std::string &error) {
  const BenchNames &names = bench_names();
  const std::string own = own_folder();
  const std::string installed_lib = join(own, "../lib/emv-console"), installed_share = join(own, "../share/emv-console");
  std::string folder = o.bench;
  // The reader library marks a bench; an installation's bin/ holds only wrappers.
  if (folder.empty()) folder = fs::exists(join(own, names.reader)) ? own : installed_lib;
  bench.folder = fs::weakly_canonical(folder).string();
  bench.console = join(bench.folder, names.console);
  bench.driver = *names.driver ? join(bench.folder, names.driver) : "";
  bench.vcard = join(bench.folder, "emv-vcard");
  // emv-vcard is looked for in the bench first, then beside this program.
  if (!fs::exists(bench.vcard)) bench.vcard = join(own, "emv-vcard");
  const std::string files = fs::exists(join(bench.folder, "reader.txt")) ? bench.folder : join(installed_share, "bench");
  bench.reader_txt = join(files, "reader.txt");
  bench.setup_file = join(files, "test_ttype14.cfg");
  std::string battery = o.battery;
  if (battery.empty())
    battery = fs::exists(join(bench.folder, "battery")) ? join(bench.folder, "battery") : join(installed_share, "battery");
  bench.battery = fs::weakly_canonical(battery).string();
  // With --pcsc no console runs, so emv-vcard is required in its place; the reader files and
  // battery.txt are needed either way.
  const bool program_needed = o.pcsc.empty();
  for (const std::string &needed : {program_needed ? bench.console : bench.vcard, bench.reader_txt, bench.setup_file,
                                    join(bench.battery, "battery.txt")}) {
    if (!fs::exists(needed)) {
      error = "the bench lacks " + needed + " (--bench, --battery)";
      return false;
    }
  }
  // bench.driver is non-empty only where bench_names gives a driver, so this check applies only to
  // the Windows bench.
  if (program_needed && !bench.driver.empty() && !fs::exists(bench.driver)) {
    error = "the bench lacks " + bench.driver;
    return false;
  }
  return true;
}

// With --kernel the console runs from a folder of the run's own, holding the
// given library under the name the console loads, beside the bench's reader
// library: the console looks for its libraries next to itself only.
bool bench_with_kernel(const std::string &kernel, const std::string &work, Bench &bench, std::string &error) {
  const BenchNames &names = bench_names();
  const std::string folder = join(work, "bench");
  std::error_code failed;
  fs::create_directories(folder, failed);
  // Once a copy fails, the later ones are skipped, so the error reported is the first failure.
  const auto copy = [&](const std::string &from, const char *name) {
    if (!failed) fs::copy_file(from, join(folder, name), fs::copy_options::overwrite_existing, failed);
  };
  // Checked before anything is copied, so a wrong path gets its own message rather than a copy
  // error.
  if (!fs::is_regular_file(kernel)) {
    error = "no kernel library " + kernel;
    return false;
  }
  copy(bench.console, names.console);
  copy(join(bench.folder, names.reader), names.reader);
  copy(kernel, names.kernel);
  if (failed) {
    error = "cannot set up " + folder + ": " + failed.message();
    return false;
  }
  // From here on the bench folder is the copy. Later lookups of the reader library through
  // bench.folder therefore find the copied one. run_battery has already built the kernel path it
  // reports, so that path still names the given library.
  bench.folder = folder;
  bench.console = join(folder, names.console);
  return true;
}

std::string work_folder(const Options &o) {
  if (!o.work.empty()) return fs::absolute(o.work).string();
  // The steady clock count only makes the folder name differ between runs; it is not a time of
  // day.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return (fs::temp_directory_path() / ("emv-conformance-" + std::to_string(stamp))).string();
}

// A folder the runner made itself goes; one the operator named stays.
void remove_work(const Options &o, const std::string &work) {
  std::error_code ignored;
  if (o.work.empty()) fs::remove_all(work, ignored);
}

// A first run on the first case's card: the console must come up with these
// libraries, and our kernel shows itself by its trace.
bool probe(const Case &first, const Bench &bench, RunOptions &options, const std::string &work, std::string &error) {
  // A copy of the first case with its expectations and results cleared: this run checks only that
  // the console starts and whether a trace appears, and its verdict is discarded.
  Case c = first;
  c.expectations.clear();
  c.results.clear();
  const std::string folder = join(work, "probe");
  const CaseReport report = run_case(c, bench, options, folder);
  const std::string log = read_file(join(folder, "journal.txt"));
  // The console's journal records this line once the kernel library has initialised; without it,
  // the run is taken to mean the libraries did not load.
  if (log.find("Init_EMVKernel() ok.") == std::string::npos) {
    const std::string err = read_file(join(folder, "stderr.txt"));
    error = "the console does not come up with this bench's libraries: " +
            (err.size() > 600 ? err.substr(err.size() - 600) : err) + report.message;
    return false;
  }
  // Only the project's kernel writes this trace line, so its presence sets ours for every later
  // case.
  options.ours = read_file(join(folder, "trace.txt")).find("STEP: start") != std::string::npos;
  return true;
}

std::string verdict_text(Outcome outcome) {
  return outcome == Outcome::Pass ? "pass" : outcome == Outcome::Fail ? "fail" : "skip";
}

// GOT is the actual value of the last check named "result", or "-" when there is none. The widths
// 44/10/6/7 match the header printed by run_battery.
std::string row(const CaseReport &report) {
  std::string got = "-";
  for (const Check &check : report.checks)
    if (check.what == "result") got = check.actual;
  // snprintf truncates at 255 characters, so a very long case name shortens the row instead of
  // overflowing.
  char text[256];
  std::snprintf(text, sizeof text, "%-44s %-10s %-6s %-7s ", report.c->name.c_str(), report.c->result.c_str(),
                got.c_str(), verdict_text(report.outcome).c_str());
  std::string line = std::string(text) + "[" + report.c->rule + "]";
  if (!report.message.empty()) line += " " + report.message;
  return line;
}

// The cases on jobs threads; each row printed in table order once all
// before it are done.
std::vector<CaseReport> run_all(const std::vector<Case> &cases, const Bench &bench, const RunOptions &options,
                                const std::string &work, int jobs) {
  std::vector<CaseReport> reports(cases.size());
  std::vector<bool> done(cases.size(), false);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  size_t printed = 0;
  auto worker = [&] {
    // next hands each index to exactly one worker. A worker that draws an index at or past the end
    // stops, so surplus threads just exit.
    for (size_t i; (i = next++) < cases.size();) {
      // run_case runs outside the lock, so cases run in parallel; only the bookkeeping below is
      // serialised.
      CaseReport report = run_case(cases[i], bench, options, join(join(work, "cases"), cases[i].name));
      std::lock_guard lock(mutex);
      reports[i] = std::move(report);
      done[i] = true;
      // Prints the longest finished prefix. With three cases where case 2 ends first, nothing
      // prints. When case 0 ends, row 0 prints. When case 1 ends, rows 1 and 2 print together. The
      // mutex also guards done, whose vector<bool> bits share words.
      for (; printed < cases.size() && done[printed]; ++printed) std::printf("%s\n", row(reports[printed]).c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
  for (std::thread &thread : threads) thread.join();
  return reports;
}

int run_battery(const Options &o) {
  std::string error;
  Bench bench;
  if (!find_bench(o, bench, error)) {
    std::fprintf(stderr, "emv-conformance: %s\n", error.c_str());
    return 2;
  }
  auto table = parse_table(read_file(join(bench.battery, "battery.txt")), error);
  // cases_matching runs only when the table parsed, and reports through the same error string.
  std::vector<Case> cases = table ? cases_matching(std::move(*table), o.only, error) : std::vector<Case>{};
  if (!error.empty()) {
    // The "battery.txt: " prefix is added only when the table itself failed to parse, not when the
    // --only filter did.
    std::fprintf(stderr, "emv-conformance: %s%s\n", table ? "" : "battery.txt: ", error.c_str());
    return 2;
  }
  const std::string work = work_folder(o);
  RunOptions options;
  options.trace = o.trace;
  options.setups = o.setups.empty() ? "" : fs::absolute(o.setups).string();
  options.pcsc_command = o.pcsc;
  options.case_timeout_s = o.case_timeout_s;
  // Without --kernel the bench's own kernel library is the one judged, and its path appears in the
  // report.
  const std::string kernel = o.kernel.empty() ? join(bench.folder, bench_names().kernel) : fs::absolute(o.kernel).string();
  // Short-circuit order: a kernel copy is made only with --kernel, and the probe is skipped under
  // --pcsc, where no console runs. The probe can still set options.ours.
  const bool ready = (o.kernel.empty() || bench_with_kernel(kernel, work, bench, error)) &&
                     (!o.pcsc.empty() || probe(cases.front(), bench, options, work, error));
  if (!ready) {
    std::fprintf(stderr, "emv-conformance: %s\n", error.c_str());
    remove_work(o, work);
    return 2;
  }
  // This text heads the printed table and is the JUnit suite's kernel property.
  const std::string judged = !o.pcsc.empty() ? "program " + o.pcsc + " through a PC/SC slot, judged by the card's record"
                             : options.ours ? kernel + ", this project's kernel (its trace adds diagnostics)"
                                            : kernel + ", another kernel";
  // Under --pcsc, jobs is forced to 1, whatever -j said.
  const int jobs = o.pcsc.empty() ? o.jobs : 1;  // one vpcd slot
  std::printf("# %s; %zu cases, %d at a time\n%-44s %-10s %-6s %-7s %s\n", judged.c_str(), cases.size(), jobs, "CASE",
              "EXPECTED", "GOT", "VERDICT", "[RULE] WHY");
  const auto began = std::chrono::steady_clock::now();
  const std::vector<CaseReport> reports = run_all(cases, bench, options, work, jobs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto count = [&](Outcome outcome) { return std::ranges::count(reports, outcome, &CaseReport::outcome); };
  std::printf("# %zu cases, %zd passed, %zd failed, %zd skipped, %.1f s\n", reports.size(), count(Outcome::Pass),
              count(Outcome::Fail), count(Outcome::Skip), seconds);
  // Any failed case gives status 1. A JUnit file that cannot be written raises it to 2, the same
  // status as an unusable argument.
  int status = count(Outcome::Fail) ? 1 : 0;
  if (!o.junit.empty() && !write_file(o.junit, junit_xml({"kernel=" + judged}, reports, seconds))) {
    std::fprintf(stderr, "emv-conformance: cannot write %s\n", o.junit.c_str());
    status = 2;
  }
  // The work folder is removed only after the JUnit file is written; a folder named with --work is
  // kept.
  remove_work(o, work);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // With --windows the forwarded options go to run_under_wine and its status is returned; this
  // process then runs no cases itself.
  if (options->windows) {
    const std::string windows_bench =
        options->windows_bench.empty() ? default_windows_bench() : options->windows_bench;
    return run_under_wine(windows_bench, options->forwarded);
  }
  return run_battery(*options);
}
