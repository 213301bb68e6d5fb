// SIGTERM, SIGINT and SIGHUP close the program as its window's close box
// does. The handler only writes the signal's number into a pipe (all it may
// safely do); a thread of ours reads it and acts with the whole library.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform {

namespace {

struct CloseSignal {
  int number;
  const char *name;
};

const CloseSignal kCloseSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

int signal_pipe[2] = {-1, -1};

std::mutex state_mutex;  // guards everything below
bool handlers_installed = false;
struct sigaction previous_actions[std::size(kCloseSignals)];
std::function<void(const std::string &)> request_close;  // set while a program runs
bool process_ending = false;
bool nothing_to_close = false;

extern "C" void on_close_signal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe already holds signals enough to act on.
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

const char *name_of(int number) {
  for (const CloseSignal &s : kCloseSignals)
    if (s.number == number)
      return s.name;
  return "signal";
}

void act_on(int number) {
  std::function<void(const std::string &)> request;
  bool ending, ours, at_once;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    request = request_close;
    ending = process_ending;
    ours = handlers_installed;
    at_once = nothing_to_close;
  }
  if (request && at_once)
    end_process_now(std::string(name_of(number)) + " before anything ran");
  if (!request && !ending) {
    // Came in as the run ended: it does now what it would have done
    // without us, the earlier handling being back.
    if (!ours)
      raise(number);
    return;
  }
  // Once closing has started (by the window, the script or a first signal),
  // a signal means the operator will not wait for it.
  if (ending || !arm_close_watchdog())
    end_process_forced(std::string(name_of(number)) + " while closing");
  ui_post([request, why = std::string(name_of(number))] { request(why); });
}

void read_signals() {
  for (;;) {
    unsigned char byte;
    ssize_t got = read(signal_pipe[0], &byte, 1);
    if (got == 1)
      act_on(byte);
    else if (got < 0 && errno != EINTR)
      return;
  }
}

// State lock held. The pipe and its reader live as long as the process.
bool open_signal_pipe() {
  if (signal_pipe[0] >= 0)
    return true;
  if (pipe2(signal_pipe, O_CLOEXEC) != 0)
    return false;
  fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(read_signals).detach();
  } catch (const std::system_error &) {
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
    return false;
  }
  return true;
}

// State lock held.
void install_handlers() {
  if (handlers_installed || !open_signal_pipe())
    return;
  struct sigaction action {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  // Reads of other threads (the script on standard input) go on unharmed.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kCloseSignals); ++i) {
    sigaction(kCloseSignals[i].number, nullptr, &previous_actions[i]);
    // An ignored signal stays ignored (nohup, or SIGINT of a background job).
    if (previous_actions[i].sa_handler != SIG_IGN)
      sigaction(kCloseSignals[i].number, &action, nullptr);
  }
  handlers_installed = true;
}

// State lock held.
void restore_handlers() {
  if (!handlers_installed)
    return;
  for (size_t i = 0; i < std::size(kCloseSignals); ++i)
    sigaction(kCloseSignals[i].number, &previous_actions[i], nullptr);
  handlers_installed = false;
}

}  // namespace

void catch_close_signals(std::function<void(const std::string &why)> request) {
  std::lock_guard<std::mutex> lock(state_mutex);
  request_close = std::move(request);
  process_ending = false;
  install_handlers();
}

void end_at_once_on_signal(bool on) {
  std::lock_guard<std::mutex> lock(state_mutex);
  nothing_to_close = on;
}

void release_close_signals(bool ending) {
  std::lock_guard<std::mutex> lock(state_mutex);
  request_close = nullptr;
  process_ending = ending;
  if (!ending)
    restore_handlers();
}

}  // namespace platform
