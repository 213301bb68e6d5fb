// One case of the battery: its folder, the console (or the program under
// test) run on its card, the evidence collected and judged.
#pragma once

#include <string>

#include "libs/conformance/battery_table.h"
#include "libs/conformance/junit.h"
#include "libs/conformance/process.h"

namespace conformance {

// Where the console under test and the battery are.
struct Bench {
  std::string folder;      // the console and both libraries, side by side
  std::string console;     // the console program
  std::string driver;      // Windows: the program that drives the console's dialogs
  std::string vcard;       // emv-vcard, for programs judged through a PC/SC slot
  std::string battery;     // battery.txt, cards/, setups/
  std::string reader_txt;  // the bench's reader.txt and setup file
  std::string setup_file;
};

struct RunOptions {
  bool trace = true;         // let our kernel write its trace (diagnostics only)
  bool ours = false;         // the kernel writes that trace
  std::string setups;        // whole setup files for setup= cases; empty: such cases skip
  std::string pcsc_command;  // judge this program through a PC/SC slot instead of the console
  int case_timeout_s = 60;
};

// The files of a case in its own folder.
struct CaseFiles {
  std::string dir, script, pane, journal, out, err, record, trace;
  explicit CaseFiles(const std::string &folder);
};

CaseReport run_case(const Case &c, const Bench &bench, const RunOptions &options, const std::string &folder);

// The console for a case's script: headless on Linux, through the dialog
// driver on Windows.
ProcessLaunch console_process(const Bench &bench, const CaseFiles &files);

// The bench's file names on this target.
struct BenchNames {
  const char *console, *kernel, *reader, *driver;
};
const BenchNames &bench_names();

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);

}  // namespace conformance
