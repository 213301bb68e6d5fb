// The variants really lack their export and nothing else, and the libraries
// report to the executable's record, also when they are unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "binding/emv_ker_api.h"
#include "binding/smartcard_api.h"
#include <vector>

#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"

namespace {

// Every export the kernel library may offer. missing_exports looks up each name in this list, so
// an export left out of it is never checked in any variant.
const std::vector<std::string> kKernelExports = {
    "emv_kernel_registry", "emv_kernelInit", "emv_kernelUnInit", "emv_kernel_run",
    "emv_kernelGetCardData", "emv_kernelSetCardData", "emv_kernelSetBerTlvData",
    "emv_kernelGetCamData", "emv_kernelGetErrData", "emv_kernelClearData",
    "emv_kernelGetDataByTag", "emv_GetTLVBufByDOL", "emv_GetTLVBufByCDOL"};
// The reader library's exports, checked in the same way as kKernelExports.
const std::vector<std::string> kReaderExports = {
    "SelectReader", "OpenReader", "CheckConnect", "WaitConnect", "Atr", "SendApduIn",
    "SendApduOut", "CloseReader", "TakeCard", "StopTakingCard", "GetCardOut", "GetMagData",
    "GetTrack1", "GetTrack2", "EjectCard"};

// One build of the two test libraries, kept in a folder under TestLibs_Dir. When has_kernel or
// has_reader is false, that library in the folder must fail to load.
struct Variant {
  const char *dir;
  const char *missing;     // export absent from its library, or "" for none
  bool has_kernel;
  bool has_reader;
};

// Each no_<name> variant drops one export from whichever library owns it, and expected_missing
// works out which library that is, so the table need not say. no_emv_ker and no_SmartCard each
// give a whole library that does not load.
const Variant kVariants[] = {
    {"full", "", true, true},
    {"no_emv_kernelSetCardData", "emv_kernelSetCardData", true, true},
    {"no_emv_kernelInit", "emv_kernelInit", true, true},
    {"no_emv_kernel_registry", "emv_kernel_registry", true, true},
    {"no_emv_kernelUnInit", "emv_kernelUnInit", true, true},
    {"no_emv_kernel_run", "emv_kernel_run", true, true},
    {"no_emv_kernelGetCardData", "emv_kernelGetCardData", true, true},
    {"no_emv_GetTLVBufByDOL", "emv_GetTLVBufByDOL", true, true},
    {"no_OpenReader", "OpenReader", true, true},
    {"no_SelectReader", "SelectReader", true, true},
    {"no_CheckConnect", "CheckConnect", true, true},
    {"no_EjectCard", "EjectCard", true, true},
    {"no_GetMagData", "GetMagData", true, true},
    {"no_TakeCard", "TakeCard", true, true},
    {"no_CloseReader", "CloseReader", true, true},
    {"no_GetTrack1", "GetTrack1", true, true},
    {"no_GetTrack2", "GetTrack2", true, true},
    {"no_emv_ker", "", false, true},
    {"no_SmartCard", "", true, false},
};

// Names of exports the library at path lacks; "<not loadable>" when it fails.
std::vector<std::string> missing_exports(const std::string &path,
                                         const std::vector<std::string> &names) {
  // RTLD_NOW resolves every undefined symbol at load time. A library with an unresolved dependency
  // therefore fails here and is reported as "<not loadable>", not later at a call.
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return {"<not loadable>"};
  std::vector<std::string> missing;
  for (const std::string &name : names)
    if (dlsym(lib, name.c_str()) == nullptr) missing.push_back(name);
  // The handle is not kept; each call opens its own.
  dlclose(lib);
  return missing;
}

// Gives the one export this library must lack: the variant's missing name if it is in names,
// otherwise nothing. For no_OpenReader the kernel list gives {} and the reader list gives
// {"OpenReader"}.
std::vector<std::string> expected_missing(const char *missing,
                                          const std::vector<std::string> &names) {
  for (const std::string &name : names)
    if (name == missing) return {name};
  return {};
}

TEST(TestLibsVariants, EachLacksExactlyItsExport) {
  for (const Variant &v : kVariants) {
    // Adds the variant's folder to every failure inside the loop, so a failure says which variant
    // broke.
    SCOPED_TRACE(v.dir);
    std::string dir = TestLibs_Dir(v.dir);
    if (v.has_kernel) {
      EXPECT_EQ(missing_exports(dir + "/libemv_ker.so", kKernelExports),
                expected_missing(v.missing, kKernelExports));
    } else {
      // With no names to look up, only loadability is checked: an unloadable library must give
      // exactly the one marker entry.
      EXPECT_EQ(missing_exports(dir + "/libemv_ker.so", {}), std::vector<std::string>{"<not loadable>"});
    }
    if (v.has_reader) {
      EXPECT_EQ(missing_exports(dir + "/libSmartCard.so", kReaderExports),
                expected_missing(v.missing, kReaderExports));
    } else {
      EXPECT_EQ(missing_exports(dir + "/libSmartCard.so", {}), std::vector<std::string>{"<not loadable>"});
    }
  }
}

TEST(TestLibsRecord, CallsAndUnloadingReachTheExecutable) {
  TestLib_ClearEvents();
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached only
  // through dlsym on this handle.
  void *kernel = dlopen((TestLibs_Dir("full") + "/libemv_ker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void *reader = dlopen((TestLibs_Dir("full") + "/libSmartCard.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kernel, nullptr);
  ASSERT_NE(reader, nullptr);
  auto init = reinterpret_cast<emv_kernelInit_t>(dlsym(kernel, "emv_kernelInit"));
  auto open = reinterpret_cast<OpenReader_t>(dlsym(reader, "OpenReader"));
  EXPECT_EQ(init(0), TESTKER_DEFAULT_HANDLE);
  EXPECT_EQ(open("Reader 1", "COM3"), 0u);
  // The "unloaded" events are recorded by the libraries while dlclose runs. They are still
  // readable afterwards because the record lives in the executable. Their order matches the order
  // of the dlclose calls.
  dlclose(kernel);
  dlclose(reader);
  EXPECT_EQ(TestLib_Events(),
            (std::vector<std::string>{"emv_kernelInit(0)", "OpenReader(Reader 1, COM3)",
                                      "emv_ker unloaded", "SmartCard unloaded"}));
}

// Callbacks standing in for the console's: they write what the console's
// should, so the captures can be checked byte for byte.
uint8_t WriteEn(uint32_t, uint8_t *lang, uint32_t) {
  // Writes two bytes and returns 2. The capture then shows the third byte still at
  // TESTKER_SENTINEL, proving nothing was written past them.
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}

uint8_t AnswerHost(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *resp_len,
                   uint32_t capacity, uint32_t, uint32_t *len8, uint32_t, uint32_t,
                   uint32_t *len11, uint32_t) {
  *len8 = 0;
  *len11 = 0;
  // Writes only when capacity exceeds 3. The kernel's capacity of 3 below therefore leaves resp
  // and resp_len untouched, while len8 and len11 are still zeroed.
  if (capacity > 3) {
    memcpy(resp, "\x91\x01\x30", 3);
    *resp_len = 3;
  }
  return 0;
}

template <typename Fn>
Fn Control(void *lib, const char *name) {
  // Looks up a control export by name and casts it to Fn. Through KER, Fn is the pointer type of
  // the header's declaration, so a call with the wrong arguments fails to compile.
  return reinterpret_cast<Fn>(TestLibs_Symbol(lib, name));
}
// For example, KER(kernel, Release) expands to Control<decltype(&TestKer_Release)>(kernel,
// "TestKer_Release").
#define KER(lib, fn) Control<decltype(&TestKer_##fn)>(lib, "TestKer_" #fn)

TEST(TestLibsKernel, RunPlaysTheScriptAndCapturesWhatCallbacksWrote) {
  TestLib_ClearEvents();
  void *kernel = dlopen((TestLibs_Dir("full") + "/libemv_ker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kernel, nullptr);
  auto registry = reinterpret_cast<emv_kernel_registry_t>(dlsym(kernel, "emv_kernel_registry"));
  auto run = reinterpret_cast<emv_kernel_run_t>(dlsym(kernel, "emv_kernel_run"));
  // Only the low byte refuses: 8 is accepted, 3 is refused and never called.
  KER(kernel, SetRegistryResult)(8, 0x100);
  KER(kernel, SetRegistryResult)(3, 0x101);
  EXPECT_EQ(registry(1, EMV_CB_SEL_LANG, reinterpret_cast<void *>(&WriteEn)), 0u);
  EXPECT_EQ(registry(1, EMV_CB_HOST_SWOP, reinterpret_cast<void *>(&AnswerHost)), 0x100u);
  EXPECT_EQ(registry(1, EMV_CB_SEL_APP, reinterpret_cast<void *>(&WriteEn)), 0x101u);
  // Refused registrations still count: three calls give a count of 3.
  EXPECT_EQ(KER(kernel, RegistrationCount)(), 3u);
  KER(kernel, SetRunResult)(0x155);
  KER(kernel, SetHostSwopCapacity)(3);
  KER(kernel, ScriptCall)(EMV_CB_SEL_LANG);
  KER(kernel, ScriptCall)(EMV_CB_SEL_APP);
  // The run halts here until Release, after the language callback. SEL_APP was refused, so only
  // one capture exists while it waits.
  KER(kernel, ScriptBlock)();
  KER(kernel, ScriptCall)(EMV_CB_HOST_SWOP);

  char setup[512] = "test_ttype14.cfg";
  uint32_t setup_len = 16;
  uint32_t result = 0;
  // run goes on its own thread because ScriptBlock keeps it inside the kernel while the main
  // thread inspects that state.
  std::thread worker([&] { result = run(1, 0, 0, setup, &setup_len, sizeof setup); });
  // Allows up to 5000 ms for the worker to reach the block; 1 means it got there.
  ASSERT_EQ(KER(kernel, WaitBlocked)(5000), 1);
  EXPECT_EQ(KER(kernel, CaptureCount)(), 1u);
  KER(kernel, Release)();
  worker.join();

  // run passes 0x155 back whole. The event list below prints it in hex without a prefix, as 155.
  EXPECT_EQ(result, 0x155u);
  ASSERT_EQ(KER(kernel, CaptureCount)(), 2u);
  TestKerCapture lang;
  KER(kernel, GetCapture)(0, &lang);
  EXPECT_EQ(lang.result, 2u);
  EXPECT_EQ(lang.size, TESTKER_LANG_BUFFER);
  EXPECT_EQ(lang.buf[0], 'E');
  EXPECT_EQ(lang.buf[1], 'N');
  EXPECT_EQ(lang.buf[2], TESTKER_SENTINEL);
  // Capacity 3 is too small for this answer: the lengths show what was set.
  TestKerCapture host;
  KER(kernel, GetCapture)(1, &host);
  EXPECT_EQ(host.size, 3u);
  EXPECT_EQ(host.buf[0], TESTKER_SENTINEL);
  EXPECT_EQ(host.resp_len, 0xA5A5A5A5u);
  EXPECT_EQ(host.len8, 0u);
  EXPECT_EQ(host.len11, 0u);
  // The record holds the registry calls by callback index, then the run, then each scripted
  // callback with its answer, in the order they happened.
  EXPECT_EQ(TestLib_Events(),
            (std::vector<std::string>{
                "emv_kernel_registry(1, 2)", "emv_kernel_registry(1, 8)",
                "emv_kernel_registry(1, 3)",
                "emv_kernel_run(1, 0, 0, test_ttype14.cfg, 16, 512)", "callback 2 -> 2",
                "callback 3 not registered", "callback 8 -> 0", "emv_kernel_run -> 155"}));
  dlclose(kernel);
}

// A stuck export blocks until Reset, in either library, and says so.
TEST(TestLibsStuck, ExportsHangUntilReset) {
  struct Case {
    bool kernel;
    const char *export_name;
    void (*call)(void *symbol);
  };
  const Case cases[] = {
      {true, "emv_kernelUnInit",
       [](void *symbol) {
         uint32_t handle = 1;
         reinterpret_cast<emv_kernelUnInit_t>(symbol)(&handle);
       }},
      {false, "CloseReader", [](void *symbol) { reinterpret_cast<CloseReader_t>(symbol)(); }},
      {false, "CheckConnect", [](void *symbol) { reinterpret_cast<CheckConnect_t>(symbol)(); }},
  };
  for (const Case &c : cases) {
    TestLib_ClearEvents();
    const char *name = c.kernel ? "/libemv_ker.so" : "/libSmartCard.so";
    void *lib = dlopen((TestLibs_Dir("full") + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    if (c.kernel)
      Control<decltype(&TestKer_SetStuck)>(lib, "TestKer_SetStuck")(c.export_name);
    else
      Control<decltype(&TestRdr_SetStuck)>(lib, "TestRdr_SetStuck")(c.export_name);
    void *symbol = dlsym(lib, c.export_name);
    ASSERT_NE(symbol, nullptr);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      c.call(symbol);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned) << c.export_name;
    if (c.kernel)
      Control<decltype(&TestKer_Reset)>(lib, "TestKer_Reset")();
    else
      Control<decltype(&TestRdr_Reset)>(lib, "TestRdr_Reset")();
    caller.join();
    EXPECT_TRUE(returned) << c.export_name;
    EXPECT_EQ(TestLib_Events().at(0), std::string(c.export_name) + " stuck");
    dlclose(lib);
  }
}

}  // namespace
