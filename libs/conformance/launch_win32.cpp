#include "libs/conformance/case_run.h"

namespace conformance {

const BenchNames &bench_names() {
  static const BenchNames names{"emv-console.exe", "emv_ker.dll", "SmartCard.dll", "emv-console-driver.exe"};
  return names;
}

// The Windows console is a dialog program: the driver plays the operator's
// script on its real dialogs, as an operator at the bench would.
ProcessLaunch console_process(const Bench &bench, const CaseFiles &files) {
  ProcessLaunch launch;
  launch.program = bench.driver;
  launch.args = {bench.console, "--script", files.script, "--pane-file", files.pane, "--journal", files.journal,
                 "--stdout",    files.out,  "--directory", files.dir};
  launch.cwd = files.dir;
  // The driver's own account (boxes answered, how the console ended); the
  // console's standard error has no reader on Windows.
  launch.stdout_file = files.dir + "\\driver.txt";
  launch.stderr_file = files.err;
  return launch;
}

}  // namespace conformance
