#include "libs/conformance/case_run.h"

namespace conformance {

const BenchNames &bench_names() {
  static const BenchNames names{"emv-console", "libemv_ker.so", "libSmartCard.so", ""};
  return names;
}

// The headless console reads the operator's script itself.
ProcessSpec console_process(const Bench &bench, const CaseFiles &files) {
  ProcessSpec spec;
  spec.program = bench.console;
  spec.args = {"--headless", "--script", files.script, "--pane-file", files.pane, "--journal", files.journal};
  spec.cwd = files.dir;
  spec.stdout_file = files.out;
  spec.stderr_file = files.err;
  return spec;
}

}  // namespace conformance
