// A started kernel: its registered callbacks, the data of its last run, and
// the handle registry behind the exports. One kernel is current at a time;
// a run keeps its kernel alive even if it is stopped meanwhile (the console
// may shut down while its worker thread still waits in a callback).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "libs/emv_ker/context.h"
#include "libs/emv_ker/transport.h"

namespace emv::kernel {

class Kernel {
 public:
  Callbacks callbacks;
  DataStore data;     // the current or last run's data
  DataStore presets;  // stored through the exports; laid over the setup data at each run

  // Runs one transaction with the named setup file.
  uint8_t run(const std::string &setup_path);

  std::string last_error() const;
  void set_last_error(std::string text);
  Bytes cdol_data(int which) const;
  void clear();

 private:
  uint8_t run_once(const std::string &setup_path);
  mutable std::mutex mutex_;
  std::string last_error_;
  Bytes cdol1_data_, cdol2_data_;
  uint32_t sequence_counter_ = 0;
  std::atomic<bool> running_{false};
};

// Makes the transport of a run; the default binds the reader library.
using TransportFactory = std::function<std::unique_ptr<CardTransport>(std::string &error)>;
void set_transport_factory(TransportFactory factory);
// Clock and random numbers of the runs; the default is the system's.
void set_environment(Environment env);

uint32_t start_kernel();
bool stop_kernel(uint32_t handle);
std::shared_ptr<Kernel> kernel_for(uint32_t handle);
std::shared_ptr<Kernel> current_kernel();

}  // namespace emv::kernel
