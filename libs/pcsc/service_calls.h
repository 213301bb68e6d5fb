// PC/SC calls made on a thread of their own, so that no caller waits for one
// longer than it chooses. The client library waits without limit for a
// service that hangs (stopped, or too busy to read its socket): a call then
// stays inside it until the service answers or dies, and even a status poll
// with a zero time-out does. A call given up on goes on in the background;
// until it comes back, further calls are refused at once rather than queued
// behind it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace emv::pcsc {

class ServiceCalls {
 public:
  enum class Outcome {
    done,       // the call ran to its end
    timed_out,  // given up on after the time-out; it still runs
    abandoned,  // given up on when asked to; it still runs or waits its turn
    refused,    // an earlier call given up on is still running: not queued
  };

  ServiceCalls();
  ServiceCalls(const ServiceCalls &) = delete;
  ServiceCalls &operator=(const ServiceCalls &) = delete;
  // Lets queued calls finish for a short while; a thread held up by the
  // service is left to end with the process.
  ~ServiceCalls();

  // Runs call on the thread after those queued before it, and waits until it
  // is done, timeout has passed or *give_up turns true (see wake_waiters).
  // Whatever call touches must be its own: given up on, it still runs later.
  Outcome run(std::function<void()> call, std::chrono::milliseconds timeout,
              const std::atomic<bool> *give_up = nullptr);
  // Queues call without waiting for it; it runs even after a refusal, once
  // the thread is free.
  void post(std::function<void()> call);
  // Has every waiting run() look at its give_up flag again.
  void wake_waiters();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The one thread every PC/SC call of the process runs on. pcsc-lite's client
// reads reader states into a buffer shared by all contexts, so calls on two
// contexts must never run at once. Whoever holds it keeps it alive: the
// static readers of a library may outlast the function-local static here.
std::shared_ptr<ServiceCalls> service_calls();

}  // namespace emv::pcsc
