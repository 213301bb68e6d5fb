// Both stand-in libraries loaded the way the console loads them, with no
// kernel code linked in: the kernel must find the reader library instance
// the console opened and run a whole transaction through it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binding/emv_ker_api.h"
#include "binding/smartcard_api.h"

namespace {

// The bytes host_swop hands back as the issuer's reply.
const uint8_t kIssuerResponse[] = {0x91, 0x0A, 0x99, 0x36, 0x80, 0xED, 0x37, 0xFC, 0x09, 0x53,
                                   0x30, 0x30, 0x8A, 0x02, 0x30, 0x30};

// Writes two bytes whatever the capacity argument says, and returns 2.
uint8_t sel_lang(uint32_t, uint8_t *lang, uint32_t) {
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}
// Fills exactly EMV_TR_DATA_LEN bytes of transaction data and reports success.
uint8_t get_tr_data(uint32_t, uint8_t *tr) {
  const uint8_t data[EMV_TR_DATA_LEN] = {0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  std::memcpy(tr, data, sizeof data);
  return 0;
}
// Gives a full-length PIN block of 0x11 bytes.
uint8_t get_crypt_pin(uint32_t, uint8_t *block, uint8_t *length, uint32_t) {
  std::memset(block, 0x11, EMV_PIN_BLOCK_LEN);
  *length = EMV_PIN_BLOCK_LEN;
  return 0;
}
// Copies the reply only when capacity is strictly larger than it. Otherwise resp and len stay
// untouched, and 0 is still returned either way.
uint8_t host_swop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *len, uint32_t capacity, uint32_t, uint32_t *,
                  uint32_t, uint32_t, uint32_t *, uint32_t) {
  if (capacity > sizeof kIssuerResponse) {
    std::memcpy(resp, kIssuerResponse, sizeof kIssuerResponse);
    *len = sizeof kIssuerResponse;
  }
  return 0;
}

// A missing symbol is recorded as a non-fatal failure, and the null pointer is returned as is.
template <typename F>
F bind(void *library, const char *name) {
  auto function = reinterpret_cast<F>(dlsym(library, name));
  EXPECT_NE(function, nullptr) << name;
  return function;
}

TEST(Libraries, KernelRunsThroughTheReaderLibraryTheConsoleOpened) {
  const std::string bench = EMV_BENCH;
  void *reader = dlopen((bench + "/libSmartCard.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(reader, nullptr) << dlerror();
  char name[SMARTCARD_NAME_SIZE] = {};
  // SelectReader must return 1 in its low byte and fill in a reader name; OpenReader must return
  // 0.
  ASSERT_EQ(bind<SelectReader_t>(reader, "SelectReader")(name, sizeof name) & 0xFF, 1u);
  ASSERT_EQ(bind<OpenReader_t>(reader, "OpenReader")(name, "") & 0xFF, 0u);
  auto check_connect = bind<CheckConnect_t>(reader, "CheckConnect");
  bool present = false;
  // Polls CheckConnect up to ten times for a card.
  for (int poll = 0; poll < 10 && !present; ++poll) present = check_connect() != 0;
  ASSERT_TRUE(present);

  // Both libraries are opened RTLD_LOCAL, so the kernel cannot resolve reader symbols through the
  // process's global scope.
  void *kernel = dlopen((bench + "/libemv_ker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kernel, nullptr) << dlerror();
  uint32_t handle = bind<emv_kernelInit_t>(kernel, "emv_kernelInit")(0);
  ASSERT_NE(handle, 0u);
  auto registry = bind<emv_kernel_registry_t>(kernel, "emv_kernel_registry");
  EXPECT_EQ(registry(handle, EMV_CB_SEL_LANG, reinterpret_cast<void *>(sel_lang)) & 0xFF, 0u);
  EXPECT_EQ(registry(handle, EMV_CB_GET_TR_DATA, reinterpret_cast<void *>(get_tr_data)) & 0xFF, 0u);
  EXPECT_EQ(registry(handle, EMV_CB_GET_CRYPT_PIN, reinterpret_cast<void *>(get_crypt_pin)) & 0xFF, 0u);
  EXPECT_EQ(registry(handle, EMV_CB_HOST_SWOP, reinterpret_cast<void *>(host_swop)) & 0xFF, 0u);

  // As the console: the setup file by name, from the bench as current directory.
  ASSERT_EQ(chdir(bench.c_str()), 0);
  // The bare file name resolves against the directory set by chdir above, and 16 is its length.
  char setup[512] = "test_ttype14.cfg";
  uint32_t setup_len = 16;
  uint8_t result = static_cast<uint8_t>(
      bind<emv_kernel_run_t>(kernel, "emv_kernel_run")(handle, 0, 0, setup, &setup_len, sizeof setup));
  char error[256] = {};
  bind<emv_kernelGetErrData_t>(kernel, "emv_kernelGetErrData")(error, sizeof error);
  // The kernel's error text is printed only to explain a failing result.
  EXPECT_EQ(result, 0x10) << error;

  uint8_t amount[6];
  uint32_t length = 0;
  // 9F02 is read from the kernel store after the run, with room for exactly its 6 bytes.
  ASSERT_EQ(bind<emv_kernelGetCardData_t>(kernel, "emv_kernelGetCardData")(0x9F02, amount, &length, 6), 0u);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(amount[3], 0x01);

  // Stopping the kernel sets the caller's handle to zero.
  EXPECT_EQ(bind<emv_kernelUnInit_t>(kernel, "emv_kernelUnInit")(&handle), 0u);
  EXPECT_EQ(handle, 0u);
  // The reader is closed after the kernel stops, and the kernel library is unloaded before the
  // reader library.
  bind<CloseReader_t>(reader, "CloseReader")();
  dlclose(kernel);
  dlclose(reader);
}

}  // namespace
