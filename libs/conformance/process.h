// Starting the console (or a driver, or a program under test) for a case,
// and ending it: one interface, a POSIX and a Win32 implementation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace conformance {

struct ProcessLaunch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // empty: the runner's own
  // Variables set for it (a value) or taken out of its environment (none).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stdout_file, stderr_file;  // empty: discarded
  bool inherit_output = false;           // the runner's own standard output and error instead
};

class Process {
 public:
  static std::unique_ptr<Process> start(const ProcessLaunch &launch, std::string &error);
  virtual ~Process() = default;
  // True with its exit code once it has ended, waiting at most milliseconds.
  virtual bool wait(int milliseconds, int &exit_code) = 0;
  // Ends it and whatever it started in its group, at once.
  virtual void kill() = 0;
  // Asks it to end, so that it can clean up after itself (a server its
  // socket and lock files), and ends it after grace_ms if it has not.
  virtual void stop(int grace_ms) = 0;
};

// The folder of the running program, to find the bench it came with.
std::string own_folder();

}  // namespace conformance
