/*
 * Supplies the POSIX bench file names and the console launch: the headless console reads the
 * case's script itself and writes its pane, journal and standard streams into the case's folder.
 */
#include "libs/conformance/case_run.h"

namespace conformance {

const BenchNames &bench_names() {
  // The empty fourth name means no driver, so find_bench leaves bench.driver empty and never
  // requires one.
  static const BenchNames names{"emv-console", "libemv_ker.so", "libSmartCard.so", ""};
  return names;
}

// The headless console reads the operator's script itself.
ProcessLaunch console_process(const Bench &bench, const CaseFiles &files) {
  ProcessLaunch launch;
  launch.program = bench.console;
  launch.args = {"--headless", "--script", files.script, "--pane-file", files.pane, "--journal", files.journal};
  launch.cwd = files.dir;
  launch.stdout_file = files.out;
  launch.stderr_file = files.err;
  return launch;
}

}  // namespace conformance
