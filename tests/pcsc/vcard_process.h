// emv-vcard run as a child process of a test; killed when the test ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace pcsc_test {

class VcardProcess {
 public:
  explicit VcardProcess(std::vector<std::string> args) {
    args.insert(args.begin(), EMV_VCARD);
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, EMV_VCARD, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  VcardProcess(const VcardProcess &) = delete;
  VcardProcess &operator=(const VcardProcess &) = delete;
  // Taken out in good order where possible: a card that vanishes while the
  // service holds it makes the vpcd driver miss the next insertion.
  ~VcardProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (exit_code(std::chrono::seconds(2)) != -1 || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }

  // The exit code, or -1 when it did not end normally within timeout.
  int exit_code(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace pcsc_test
