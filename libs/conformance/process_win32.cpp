/*
 * Starts processes on Windows with CreateProcessA. Each is created suspended and put in a job
 * object before it runs, so kill ends any console a driver starts along with the driver. The
 * command line is quoted the way the C runtime splits it. The environment block merges the
 * runner's variables with launch.env. Output goes to inheritable file handles, or to NUL when no
 * file is named. Win32Process waits on the process handle and, through kill, ends both job and
 * process.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "libs/conformance/process.h"

namespace conformance {
namespace {

class Win32Process final : public Process {
 public:
  Win32Process(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  // Terminates the job and process before closing the handles, so destroying the handle leaves
  // nothing running.
  ~Win32Process() override {
    kill();
    CloseHandle(process_);
    if (job_) CloseHandle(job_);
  }

  bool wait(int milliseconds, int &exit_code) override {
    // A timeout or failed wait returns false; exit_code is then left unchanged.
    if (WaitForSingleObject(process_, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0)
      return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_code = static_cast<int>(code);
    return true;
  }

  // The job ends the console a driver started along with the driver.
  void kill() override {
    if (job_) TerminateJobObject(job_, 1);
    TerminateProcess(process_, 1);
  }

  // Nothing here needs a chance to clean up.
  void stop(int) override { kill(); }

 private:
  HANDLE process_;
  HANDLE job_;
};

// Quoted as the C runtime splits a command line: backslashes are literal
// except before a quote.
std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Names compare without case on Windows; the block is sorted as Windows keeps it.
struct NoCase {
  bool operator()(const std::string &a, const std::string &b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return std::toupper(x) < std::toupper(y); });
  }
};

std::string environment_block(const ProcessLaunch &launch) {
  std::map<std::string, std::string, NoCase> variables;
  char *block = GetEnvironmentStringsA();
  for (const char *entry = block; *entry; entry += std::strlen(entry) + 1) {
    const std::string text = entry;
    // The search starts at 1 because per-drive entries such as "=C:=C:\..." begin with '='.
    const size_t equals = text.find('=', 1);  // "=C:=C:\\..." entries begin with '='
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsA(block);
  for (const auto &[name, value] : launch.env) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::string out;
  // Each entry ends in its own NUL, and the extra NUL ends the block, as CreateProcessA expects.
  for (const auto &[name, value] : variables) out += name + "=" + value + '\0';
  return out + '\0';
}

HANDLE output_file(const std::string &path) {
  // The handles are made inheritable because CreateProcessA below passes TRUE for inheritance;
  // CREATE_ALWAYS truncates a file left by an earlier run.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.empty() ? "NUL" : path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessLaunch &launch, std::string &error) {
  std::string command_line = quoted(launch.program);
  for (const std::string &arg : launch.args) command_line.append(" ").append(quoted(arg));
  std::string environment = environment_block(launch);
  HANDLE out = output_file(launch.stdout_file), err = output_file(launch.stderr_file);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    error = "cannot create the output files of " + launch.program;
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return nullptr;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // No standard input is passed, so the child cannot wait on the console for input.
  startup.hStdInput = nullptr;
  startup.hStdOutput = launch.inherit_output ? GetStdHandle(STD_OUTPUT_HANDLE) : out;
  startup.hStdError = launch.inherit_output ? GetStdHandle(STD_ERROR_HANDLE) : err;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessA(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW, environment.data(),
                                      launch.cwd.empty() ? nullptr : launch.cwd.c_str(), &startup, &info);
  // The child holds its own inherited copies, so the runner closes its handles whether or not the
  // start succeeded.
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    error = launch.program + ": cannot start (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  // If the job cannot be made or assigned, job stays null, and kill ends only the process itself.
  if (job && !AssignProcessToJobObject(job, info.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return std::make_unique<Win32Process>(info.hProcess, job);
}

std::string own_folder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  const size_t slash = text.find_last_of("\\/");
  // If the path has no separator, the current folder "." is returned.
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

}  // namespace conformance
