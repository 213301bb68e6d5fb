/*
 * Keeps one process-wide registry behind one mutex: the current kernel, its handle, and the
 * transport factory and environment used by runs. start_kernel replaces the current kernel and
 * issues a fresh handle. kernel_for returns a shared_ptr only for the current handle, so a holder
 * keeps its kernel alive after stop_kernel drops the registry's reference. Kernel::run refuses
 * overlapping runs and clears the previous results. It then loads the setup, opens a transport and
 * runs the transaction, copying the error text and CDOL data under the kernel's own mutex for the
 * getters.
 */
#include "libs/emv_ker/kernel.h"

#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/smartcard_transport.h"
#include "libs/emv_ker/transaction.h"

namespace emv::kernel {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Kernel> kernel;
  uint32_t handle = 0;
  uint32_t last_handle = 0;
  TransportFactory transport_factory;
  Environment environment = system_environment();
};

Registry &registry() {
  static Registry instance;
  return instance;
}

// The factory is copied under the lock and called outside it, so a slow factory, or one that calls
// back into the registry, does not hold the registry mutex.
std::unique_ptr<CardTransport> make_transport(std::string &error) {
  TransportFactory factory;
  {
    std::lock_guard lock(registry().mutex);
    factory = registry().transport_factory;
  }
  if (factory) return factory(error);
  return SmartCardLibTransport::open(error);
}

Environment environment() {
  std::lock_guard lock(registry().mutex);
  return registry().environment;
}

}  // namespace

void set_transport_factory(TransportFactory factory) {
  std::lock_guard lock(registry().mutex);
  registry().transport_factory = std::move(factory);
}

void set_environment(Environment env) {
  std::lock_guard lock(registry().mutex);
  registry().environment = std::move(env);
}

uint32_t start_kernel() {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.kernel = std::make_shared<Kernel>();
  // Handles never repeat, so a stale handle is refused rather than mistaken.
  if (++r.last_handle == 0) ++r.last_handle;
  // kernel_for and stop_kernel treat 0 as no kernel, so it is skipped. For example, after
  // 0xFFFFFFFF the next handle is 1.
  r.handle = r.last_handle;
  return r.handle;
}

bool stop_kernel(uint32_t handle) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  // Any other handle, including 0, is refused and leaves the current kernel in place.
  if (handle == 0 || handle != r.handle) return false;
  // This drops only the registry's reference. A run holding a shared_ptr from kernel_for keeps the
  // Kernel until it releases it.
  r.kernel.reset();
  r.handle = 0;
  return true;
}

std::shared_ptr<Kernel> kernel_for(uint32_t handle) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return handle != 0 && handle == r.handle ? r.kernel : nullptr;
}

std::shared_ptr<Kernel> current_kernel() {
  std::lock_guard lock(registry().mutex);
  return registry().kernel;
}

std::string Kernel::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void Kernel::set_last_error(std::string text) {
  std::lock_guard lock(mutex_);
  last_error_ = std::move(text);
}

Bytes Kernel::cdol_data(int which) const {
  std::lock_guard lock(mutex_);
  return which == 1 ? cdol1_data_ : cdol2_data_;
}

// data and presets are cleared before mutex_ is taken; the mutex covers only the error text and
// CDOL copies.
void Kernel::clear() {
  data.clear();
  presets.clear();
  std::lock_guard lock(mutex_);
  cdol1_data_.clear();
  cdol2_data_.clear();
  last_error_.clear();
}

uint8_t Kernel::run(const std::string &setup_path) {
  // Two runs at once would share one data store.
  if (running_.exchange(true)) {
    set_last_error("a transaction is already running");
    // The refused call reports a setup error and leaves the running transaction's store untouched.
    return result::kSetupError;
  }
  uint8_t code = run_once(setup_path);
  running_ = false;
  return code;
}

uint8_t Kernel::run_once(const std::string &setup_path) {
  // Nothing of an earlier run may be read back as this run's.
  data.clear();
  {
    std::lock_guard lock(mutex_);
    cdol1_data_.clear();
    cdol2_data_.clear();
  }
  TerminalSetup setup;
  std::string error;
  // The setup is loaded before the transport is opened, so a bad setup file never reaches the
  // reader.
  if (!load_setup_file(setup_path, setup, error)) {
    set_last_error(error);
    return result::kSetupError;
  }
  // A missing reader is a missing card.
  auto transport = make_transport(error);
  if (!transport) {
    set_last_error("card error: " + error);
    return result::kCardError;
  }
  Trace trace = Trace::from_environment();
  CardChannel card(*transport, trace);
  TransactionContext ctx(setup, callbacks, card, trace, data, environment());
  // The counter is pre-incremented, so a kernel's first run passes 1 and each later run one more.
  uint8_t code = run_transaction(ctx, *transport, ++sequence_counter_, presets);
  // Results are copied under mutex_, so last_error() and cdol_data() called from another thread
  // never read a half-written value.
  std::lock_guard lock(mutex_);
  last_error_ = ctx.error;
  cdol1_data_ = ctx.cdol1_data;
  cdol2_data_ = ctx.cdol2_data;
  return code;
}

}  // namespace emv::kernel
