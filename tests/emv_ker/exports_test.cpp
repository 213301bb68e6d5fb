// The exports as the console calls them: handles, registration, the run's
// arguments, and the data read-back functions.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "kernel_test_support.h"
#include "libs/emv_ker/exports.h"
#include "libs/emv_ker/kernel.h"

namespace emv::kernel::test {
namespace {

// Each test gets a fresh handle from SetUp. A test that stops the handle itself must leave handle_
// zero or hand back a new one, because TearDown stops whatever handle is left.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = emv_kernelInit(0);
    // ASSERT in SetUp keeps the test body from running with a zero handle.
    ASSERT_NE(handle_, 0u);
  }
  void TearDown() override {
    // The check skips a handle the test already released; emv_kernelUnInit sets the caller's
    // handle to zero, as HandlesCycleAndStaleOnesAreRefused checks.
    if (handle_) emv_kernelUnInit(&handle_);
    // Resetting the factory keeps a failing transport installed by one test from reaching the
    // tests after it.
    set_transport_factory(nullptr);
  }
  // Passes length and capacity through unchanged, so a test can make them disagree with the real
  // name. The zeroed buffer terminates names shorter than 512 bytes, and at most 512 bytes are
  // copied.
  uint32_t run(const char *name, uint32_t length, uint32_t capacity = 512) {
    char buffer[512] = {};
    std::memcpy(buffer, name, std::min<size_t>(std::strlen(name), sizeof buffer));
    return emv_kernel_run(handle_, 0, 0, buffer, &length, capacity);
  }
  // Returns whatever the kernel wrote, which relies on the export terminating its text, as
  // ErrorTextIsCutAndTerminated checks.
  std::string error_text() {
    char text[512];
    emv_kernelGetErrData(text, sizeof text);
    return text;
  }
  uint32_t handle_ = 0;
};

// The registry tests only need a non-null function address, so this callback does nothing.
void dummy_callback() {}

TEST_F(Exports, HandlesCycleAndStaleOnesAreRefused) {
  uint32_t first = handle_;
  ASSERT_EQ(emv_kernelUnInit(&handle_), 0u);
  EXPECT_EQ(handle_, 0u);
  // Only the low byte of a status is compared, and a nonzero low byte means refusal.
  EXPECT_NE(emv_kernelUnInit(&first) & 0xFF, 0u) << "a stopped kernel cannot be stopped again";
  EXPECT_NE(emv_kernel_registry(first, 1, reinterpret_cast<void *>(dummy_callback)) & 0xFF, 0u);
  EXPECT_NE(emv_kernelUnInit(nullptr) & 0xFF, 0u);
  // Runs three init, register and stop cycles. Each new handle must differ from the stopped one,
  // so a stale value never addresses a later kernel.
  for (int cycle = 0; cycle < 3; ++cycle) {
    uint32_t handle = emv_kernelInit(0);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, first);
    EXPECT_EQ(emv_kernel_registry(handle, 5, reinterpret_cast<void *>(dummy_callback)) & 0xFF, 0u);
    EXPECT_EQ(emv_kernelUnInit(&handle), 0u);
  }
  // Gives TearDown a live handle again, because handle_ was zeroed above.
  handle_ = emv_kernelInit(0);
}

TEST_F(Exports, RegistryTakesIndicesOneToFourteen) {
  // Indices 1 to 14 must be accepted; 0 and 15 to 20 must be refused.
  for (uint32_t index = 0; index <= 20; ++index) {
    uint32_t status = emv_kernel_registry(handle_, index, reinterpret_cast<void *>(dummy_callback)) & 0xFF;
    EXPECT_EQ(status == 0, index >= 1 && index <= 14) << index;
  }
  // 0x101 has a low byte of 1, so accepting it would show the index was cut to a byte before
  // checking.
  EXPECT_NE(emv_kernel_registry(handle_, 0x101, reinterpret_cast<void *>(dummy_callback)) & 0xFF, 0u);
  // handle_ + 1 was never issued.
  EXPECT_NE(emv_kernel_registry(handle_ + 1, 1, reinterpret_cast<void *>(dummy_callback)) & 0xFF, 0u);
}

TEST_F(Exports, RunRefusesWhatItCannotRunWithTheSetupCode) {
  // An unknown handle, a null name, an empty name and a missing file all give 0x77 in the low
  // byte.
  EXPECT_EQ(emv_kernel_run(handle_ + 1, 0, 0, nullptr, nullptr, 0) & 0xFF, 0x77u);
  EXPECT_EQ(emv_kernel_run(handle_, 0, 0, nullptr, nullptr, 512) & 0xFF, 0x77u);
  EXPECT_EQ(run("", 0) & 0xFF, 0x77u);
  // 29 is the exact length of the path, so the error text names the whole path.
  EXPECT_EQ(run("/nonexistent/test_ttype14.cfg", 29) & 0xFF, 0x77u);
  EXPECT_EQ(error_text(), "cannot open setup file '/nonexistent/test_ttype14.cfg'");
  // The name ends at the length, the capacity or the terminator, whichever comes first.
  EXPECT_EQ(run("/nonexistent/test_ttype14.cfg", 1000, 12) & 0xFF, 0x77u);
  // With length 1000 and capacity 12 the capacity wins: the first 12 characters are
  // "/nonexistent".
  EXPECT_EQ(error_text(), "cannot open setup file '/nonexistent'");
}

TEST_F(Exports, RunWithoutReaderLibraryIsACardError) {
  // The factory signals failure by returning null with error text. run prefixes that text with
  // "card error:" and returns 0x66 in the low byte, not the setup code 0x77.
  set_transport_factory([](std::string &error) -> std::unique_ptr<CardTransport> {
    error = "reader library libSmartCard.so not found";
    return nullptr;
  });
  // The shipped setup file must load, so the failure can only come from the transport.
  EXPECT_EQ(run(EMV_KER_SHIPPED_SETUP, std::strlen(EMV_KER_SHIPPED_SETUP)) & 0xFF, 0x66u);
  EXPECT_EQ(error_text(), "card error: reader library libSmartCard.so not found");
}

TEST_F(Exports, CardDataIsCutToTheMaximumAndNeverWrittenPast) {
  const uint8_t pan[] = {0x99, 0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10};
  ASSERT_EQ(emv_kernelSetCardData(0x5A, pan, sizeof pan), 0u);
  uint8_t buffer[12];
  std::memset(buffer, 0xEE, sizeof buffer);
  // length starts at 99 so the test shows that the export overwrites it.
  uint32_t length = 99;
  // Capacity 3 cuts the 8-byte PAN to 999001, and the fourth byte keeps its 0xEE fill, so nothing
  // is written past the capacity.
  ASSERT_EQ(emv_kernelGetCardData(0x5A, buffer, &length, 3), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(to_hex(std::span(buffer, 4)), "999001EE");
  // With room for 10, the whole value comes back and length reports 8, the value size, not the
  // capacity.
  ASSERT_EQ(emv_kernelGetCardData(0x5A, buffer, &length, 10), 0u);
  EXPECT_EQ(length, 8u);
  // 9F26 was never set, so the read fails; a null buffer fails too.
  EXPECT_NE(emv_kernelGetCardData(0x9F26, buffer, &length, 10), 0u);
  EXPECT_NE(emv_kernelGetCardData(0x5A, nullptr, &length, 10), 0u);
}

TEST_F(Exports, TlvExportsEncodeWholeObjects) {
  // Three BER-TLV objects: 9F02 with 6 value bytes, 9C with 1 and 5F2A with 2.
  Bytes tlvs = hex("9F02060000000100009C01005F2A020840");
  ASSERT_EQ(emv_kernelSetBerTlvData(tlvs.data(), static_cast<uint32_t>(tlvs.size())), 0u);
  uint8_t buffer[64];
  uint32_t length = 0;
  // GetDataByTag returns tag, length and value, 9 bytes here, not the value alone.
  ASSERT_EQ(emv_kernelGetDataByTag(0x9F02, buffer, &length, sizeof buffer), 0u);
  EXPECT_EQ(to_hex(std::span(buffer, length)), "9F0206000000010000");
  // Capacity 8 is one byte short of the 9-byte object, so the call fails instead of cutting the
  // object as GetCardData does.
  EXPECT_NE(emv_kernelGetDataByTag(0x9F02, buffer, &length, 8), 0u) << "a TLV that does not fit is not cut";
  // The length byte 0x10 promises 16 value bytes but none follow, so the whole set is refused.
  Bytes bad = hex("9F0210");
  EXPECT_NE(emv_kernelSetBerTlvData(bad.data(), static_cast<uint32_t>(bad.size())), 0u);

  const uint8_t tvr[] = {0, 0, 4, 0x80, 0x40}, tsi[] = {0xF8, 0};
  emv_kernelSetCardData(0x95, tvr, 5);
  emv_kernelSetCardData(0x9B, tsi, 2);
  // GetCamData builds the TLVs of 95 and then 9B from the values set just above.
  ASSERT_EQ(emv_kernelGetCamData(buffer, &length, sizeof buffer), 0u);
  EXPECT_EQ(to_hex(std::span(buffer, length)), "95050000048040" "9B02F800");

  // Clearing empties the whole store: 9F02 from SetBerTlvData is gone, and both CDOL index reads
  // fail.
  ASSERT_EQ(emv_kernelClearData(), 0u);
  EXPECT_NE(emv_kernelGetCardData(0x9F02, buffer, &length, sizeof buffer), 0u);
  EXPECT_NE(emv_GetTLVBufByCDOL(1, buffer, &length, sizeof buffer), 0u);
  EXPECT_NE(emv_GetTLVBufByCDOL(3, buffer, &length, sizeof buffer), 0u);
}

// A 10-byte buffer receives 9 characters and a terminator, yet the call returns the full text
// length, and a null buffer with zero capacity returns that length as well, so a caller can size a
// second call.
TEST_F(Exports, ErrorTextIsCutAndTerminated) {
  run("/nonexistent/test_ttype14.cfg", 29);
  char small[10];
  std::memset(small, 'X', sizeof small);
  uint32_t full = emv_kernelGetErrData(small, sizeof small);
  EXPECT_EQ(full, std::strlen("cannot open setup file '/nonexistent/test_ttype14.cfg'"));
  EXPECT_STREQ(small, "cannot op");
  EXPECT_EQ(emv_kernelGetErrData(nullptr, 0), full);
}

// The console's request list: 24 tags without lengths.
const char kConsoleTagList[] =
    "9F269F279F109F379F36959A9C9F025F2A829F1A9F039F334F9F089F349F359F1E9F53849F099F41CB";

// Bare tags give only the objects present in the store, each as a whole TLV in list order; absent
// tags such as 9F26 are skipped.
TEST_F(Exports, TagListWithoutLengthsGivesTheObjectsPresent) {
  Bytes store = hex("9F02060000000100009C0100" "5F2A020840" "950500000480409F3704112233448407F0000000011010");
  emv_kernelSetBerTlvData(store.data(), static_cast<uint32_t>(store.size()));
  Bytes list = hex(kConsoleTagList);
  uint8_t out[256];
  uint32_t length = 0;
  ASSERT_EQ(emv_GetTLVBufByDOL(0, list.data(), static_cast<uint32_t>(list.size()), out, &length, sizeof out), 0u);
  EXPECT_EQ(to_hex(std::span(out, length)),
            "9F370411223344" "950500000480409C01009F02060000000100005F2A0208408407F0000000011010");

  // The same kind of request as a DOL, with lengths.
  Bytes dol = hex("9F02069C01");
  // The lengths 06 and 01 in the DOL do not change the output: each object still comes back as
  // tag, length and value.
  ASSERT_EQ(emv_GetTLVBufByDOL(0, dol.data(), static_cast<uint32_t>(dol.size()), out, &length, sizeof out), 0u);
  EXPECT_EQ(to_hex(std::span(out, length)), "9F0206000000010000" "9C0100");

  // What does not fit is left out whole, and the result says so.
  EXPECT_NE(emv_GetTLVBufByDOL(0, list.data(), static_cast<uint32_t>(list.size()), out, &length, 12), 0u);
  // With 12 bytes: 9F37 (7 bytes) fits, 95 (7) would reach 14 and is skipped, 9C (3) brings the
  // total to 10, and 9F02, 5F2A and 84 no longer fit.
  EXPECT_EQ(to_hex(std::span(out, length)), "9F370411223344" "9C0100");

  // A list that is no list at all gives nothing, and no crash.
  Bytes garbage = hex("9F");
  // 9F alone is the first byte of a two-byte tag with nothing after it, so no tag is read and the
  // result is empty.
  EXPECT_EQ(emv_GetTLVBufByDOL(0, garbage.data(), 1, out, &length, sizeof out), 0u);
  EXPECT_EQ(length, 0u);
}

// The test checks the built library twice: dlsym must find each expected name, and the defined
// dynamic symbols listed by nm must equal the set exactly, so no extra symbol is exported.
TEST(SharedLibrary, LoadsAndExportsExactlyTheThirteenEntryPoints) {
  void *library = dlopen(EMV_KER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const std::set<std::string> expected = {
      "emv_kernelInit",         "emv_kernel_registry",    "emv_kernelUnInit",    "emv_kernel_run",
      "emv_kernelGetCardData",  "emv_kernelSetCardData",  "emv_kernelSetBerTlvData", "emv_kernelGetCamData",
      "emv_kernelGetErrData",   "emv_kernelClearData",    "emv_kernelGetDataByTag",  "emv_GetTLVBufByDOL",
      "emv_GetTLVBufByCDOL"};
  for (const std::string &name : expected) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  auto init = reinterpret_cast<emv_kernelInit_t>(dlsym(library, "emv_kernelInit"));
  auto uninit = reinterpret_cast<emv_kernelUnInit_t>(dlsym(library, "emv_kernelUnInit"));
  // Calls through the looked-up pointers to show that the loaded copy can start and stop a kernel.
  uint32_t handle = init(0);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(uninit(&handle), 0u);
  dlclose(library);

  std::FILE *nm = popen("nm -D --defined-only " EMV_KER_LIBRARY, "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[400];
    // Lines that do not give all three fields (address, type, name) are skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) exported.insert(name);
  }
  pclose(nm);
  EXPECT_EQ(exported, expected);
}

}  // namespace
}  // namespace emv::kernel::test
