#include "libs/emv_ker/smartcard_transport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace emv::kernel {
namespace {

constexpr const char *kLibraryName = "libSmartCard.so";

std::string executable_dir() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string exe(path, static_cast<size_t>(length));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string{} : exe.substr(0, slash);
}

// The console has loaded the reader library already: take that same
// instance, which holds the open reader. Else the one beside the program,
// else the loader's search path. Never the current directory, where anyone
// could drop a library.
void *load_reader_library() {
  if (void *handle = dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD)) return handle;
  std::string dir = executable_dir();
  if (!dir.empty()) {
    if (void *handle = dlopen((dir + "/" + kLibraryName).c_str(), RTLD_NOW)) return handle;
  }
  return dlopen(kLibraryName, RTLD_NOW);
}

}  // namespace

std::unique_ptr<SmartCardLibTransport> SmartCardLibTransport::open(std::string &error) {
  void *library = load_reader_library();
  if (!library) {
    error = std::string("reader library ") + kLibraryName + " not found";
    return nullptr;
  }
  auto atr = reinterpret_cast<Atr_t>(dlsym(library, "Atr"));
  auto send = reinterpret_cast<SendApduOut_t>(dlsym(library, "SendApduOut"));
  if (!atr || !send) {
    dlclose(library);
    error = "reader library lacks Atr or SendApduOut";
    return nullptr;
  }
  return std::unique_ptr<SmartCardLibTransport>(new SmartCardLibTransport(library, atr, send));
}

SmartCardLibTransport::SmartCardLibTransport(void *library, Atr_t atr, SendApduOut_t send)
    : library_(library), atr_(atr), send_(send) {}

SmartCardLibTransport::~SmartCardLibTransport() { dlclose(library_); }

bool SmartCardLibTransport::power_on(Bytes &atr) {
  uint8_t buffer[64] = {};
  uint32_t length = 0;
  if ((atr_(buffer, &length, sizeof buffer) & 0xFF) != 0 || length > sizeof buffer) return false;
  atr.assign(buffer, buffer + length);
  return true;
}

bool SmartCardLibTransport::exchange(const Bytes &capdu, Bytes &rapdu) {
  uint8_t buffer[SMARTCARD_BUFFER_SIZE];
  uint32_t length = sizeof buffer;
  if ((send_(capdu.data(), static_cast<uint32_t>(capdu.size()), buffer, &length) & 0xFF) != 0) return false;
  // A library that claims more than the buffer holds is not to be trusted.
  if (length > sizeof buffer) return false;
  rapdu.assign(buffer, buffer + length);
  return true;
}

}  // namespace emv::kernel
