/*
 * Starts processes on POSIX with fork and execve, each in a process group of its own, so kill and
 * stop reach whatever it starts as well. Process::start looks the program up on PATH, builds argv
 * and an environment from the runner's own plus launch.env, checks the program is executable, then
 * forks. The child redirects its streams and execs. PosixProcess reaps the child with waitpid and
 * keeps the exit code, so wait may be called again after the end.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "libs/conformance/process.h"

extern char **environ;

namespace conformance {
namespace {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  // A process not yet reaped is killed and waited for, so destroying the handle leaves no zombie
  // or running child.
  ~PosixProcess() override {
    int ignored = 0;
    if (!ended_) {
      kill();
      wait(-1, ignored);
    }
  }

  bool wait(int milliseconds, int &exit_code) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!ended_) {
      int status = 0;
      // A negative timeout blocks in waitpid. Otherwise the loop polls with WNOHANG every 5 ms
      // until the deadline.
      const pid_t done = waitpid(pid_, &status, milliseconds < 0 ? 0 : WNOHANG);
      if (done == pid_) {
        ended_ = true;
        // Death by a signal is reported as 128 plus its number, as shells do; SIGKILL (9) gives
        // 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // An interrupted waitpid is retried; any other error returns false.
      if (done < 0 && errno != EINTR) return false;
      if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exit_code = exit_code_;
    return true;
  }

  void kill() override {
    // The negative pid signals the whole group, which setpgid made with the child's pid as its id.
    if (!ended_) ::kill(-pid_, SIGKILL);
  }

  void stop(int grace_ms) override {
    int ignored = 0;
    if (ended_) return;
    ::kill(-pid_, SIGTERM);
    if (!wait(grace_ms, ignored)) kill();
  }

 private:
  pid_t pid_;
  bool ended_ = false;
  int exit_code_ = -1;
};

// A map lets launch.env override or remove inherited variables; the result comes out sorted by
// name, and entries without '=' are dropped.
std::vector<std::string> environment_for(const ProcessLaunch &launch) {
  std::map<std::string, std::string> variables;
  for (char **entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto &[name, value] : launch.env) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> out;
  for (const auto &[name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into texts, which must outlive their use; the trailing nullptr ends the list
// for execve.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> out;
  for (std::string &text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void become(const char *program, char **argv, char **envp, const char *cwd, const char *out,
                         const char *err) {
  setpgid(0, 0);
  const int null_in = open("/dev/null", O_RDONLY);
  dup2(null_in, 0);
  if (out) {
    // Both files are opened only when out is given. A null out (inherit_output) leaves descriptors
    // 1 and 2 as the runner's.
    const int stdout_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int stderr_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stdout_fd < 0 || stderr_fd < 0) _exit(127);
    dup2(stdout_fd, 1);
    dup2(stderr_fd, 2);
  }
  // 127 is the exit code here for a file that cannot be opened, a failed chdir, and a failed
  // execve alike.
  if (*cwd && chdir(cwd) != 0) _exit(127);
  // An ignored SIGPIPE would survive execve, so the default is restored for the new program.
  signal(SIGPIPE, SIG_DFL);
  execve(program, argv, envp);
  _exit(127);
}

// A program named without a folder is looked for on PATH, as a shell would.
std::string program_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  if (program.find('/') != std::string::npos || !path) return program;
  std::string folders = path;
  // An empty PATH entry, as in "/usr/bin::/bin", is skipped by the colon > start test. A program
  // found nowhere is returned as given, and the access check in start then reports it.
  for (size_t start = 0; start <= folders.size();) {
    size_t colon = folders.find(':', start);
    if (colon == std::string::npos) colon = folders.size();
    const std::string candidate = folders.substr(start, colon - start) + "/" + program;
    if (colon > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return program;
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessLaunch &given, std::string &error) {
  ProcessLaunch launch = given;
  launch.program = program_path(given.program);
  std::vector<std::string> args{launch.program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env = environment_for(launch);
  std::vector<char *> argv = pointers(args), envp = pointers(env);
  const std::string out = launch.stdout_file.empty() ? "/dev/null" : launch.stdout_file;
  const std::string err = launch.stderr_file.empty() ? "/dev/null" : launch.stderr_file;
  // Checked before forking, so a missing or non-executable program is reported here as an error
  // instead of as exit code 127.
  if (access(launch.program.c_str(), X_OK) != 0) {
    error = launch.program + ": " + std::strerror(errno);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0)
    become(launch.program.c_str(), argv.data(), envp.data(), launch.cwd.c_str(),
           launch.inherit_output ? nullptr : out.c_str(), err.c_str());
  // Also here, so a kill right after the start reaches the group.
  setpgid(pid, pid);
  return std::make_unique<PosixProcess>(pid);
}

std::string own_folder() {
  std::error_code ignored;
  // Reads the /proc link; if that fails, the result is an empty string.
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string();
}

}  // namespace conformance
