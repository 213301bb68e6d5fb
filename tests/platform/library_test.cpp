/*
 * Tests the library loader calls from winapi.h: which directory a name resolves to, how
 * GetLastLoadError reports and clears a reason, and how loads are counted. Each copy of the probe
 * library returns its own origin number from probe_origin, so origin_of tells which copy was
 * actually loaded. The fixture clears the DLL directory after every test, so a directory set by
 * one test never changes where the next one searches.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/winapi.h"

namespace {

// Where the probe that was loaded was built: 1 next to the test, 2 and 3 in
// the SetDllDirectoryA directory, 4 the copy planted in the current directory.
INT_PTR origin_of(HMODULE module) {
  // A missing export gives 0, which matches no origin, so the test fails on the comparison instead
  // of crashing.
  FARPROC probe_origin = GetProcAddress(module, "probe_origin");
  return probe_origin ? probe_origin() : 0;
}

class LibraryTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early.
  void TearDown() override { SetDllDirectoryA(nullptr); }
};

TEST_F(LibraryTest, ExecutableDirectoryComesBeforeDllDirectory) {
  // The probe exists both next to the test and in this directory.
  ASSERT_TRUE(SetDllDirectoryA(PROBE_DLL_DIR));
  HMODULE module = LoadLibraryA("platform_probe.dll");
  ASSERT_NE(module, nullptr) << GetLastLoadError();
  // Origin 1 shows that the executable's directory wins, even with a DLL directory set.
  EXPECT_EQ(origin_of(module), 1);
  EXPECT_STREQ(GetLastLoadError(), "");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LibraryTest, DllDirectoryIsSearchedOnlyWhileSet) {
  ASSERT_TRUE(SetDllDirectoryA(PROBE_DLL_DIR));
  // This name exists only in the DLL directory, built with origin 3.
  HMODULE module = LoadLibraryA("platform_probe_dir_only.dll");
  ASSERT_NE(module, nullptr) << GetLastLoadError();
  EXPECT_EQ(origin_of(module), 3);
  EXPECT_TRUE(FreeLibrary(module));

  // Once the directory is cleared, the same name must fail to load and leave a reason.
  SetDllDirectoryA(nullptr);
  EXPECT_EQ(LoadLibraryA("platform_probe_dir_only.dll"), nullptr);
  EXPECT_STRNE(GetLastLoadError(), "");
}

TEST_F(LibraryTest, NamesWithoutDllSuffixAreLoadedAsGiven) {
  // The ".so" name is a full path and is used unchanged; origin 2 confirms the copy in that
  // directory.
  HMODULE module = LoadLibraryA(PROBE_DLL_DIR "/libplatform_probe.so");
  ASSERT_NE(module, nullptr) << GetLastLoadError();
  EXPECT_EQ(origin_of(module), 2);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LibraryTest, FailuresGiveNullAndAReasonThatASuccessClears) {
  EXPECT_EQ(LoadLibraryA("platform_no_such_library.dll"), nullptr);
  EXPECT_STRNE(GetLastLoadError(), "");
  // A null name must fail like any other name and set a reason.
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_STRNE(GetLastLoadError(), "");

  HMODULE module = LoadLibraryA("platform_probe.dll");
  ASSERT_NE(module, nullptr) << GetLastLoadError();
  EXPECT_STREQ(GetLastLoadError(), "");
  // GetProcAddress sets and clears the same reason that LoadLibraryA uses.
  EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
  EXPECT_STRNE(GetLastLoadError(), "");
  EXPECT_NE(GetProcAddress(module, "probe_origin"), nullptr);
  EXPECT_STREQ(GetLastLoadError(), "");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LibraryTest, FreeLibraryAcceptsOnlyLoadedModulesOncePerLoad) {
  EXPECT_FALSE(FreeLibrary(nullptr));
  HMODULE first = LoadLibraryA("platform_probe.dll");
  // A second load of a loaded name returns the same handle and adds a count, so two frees are
  // needed.
  HMODULE second = LoadLibraryA("platform_probe.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(origin_of(second), 1) << "still loaded: one load is left";
  EXPECT_TRUE(FreeLibrary(second));
  // Both loads are freed, so the handle no longer counts as loaded, and symbol lookups through it
  // give null.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetProcAddress(first, "probe_origin"), nullptr);
}

// A library planted in the current directory must never be picked up, by
// the ".dll" search or by a bare shared-object name.
TEST_F(LibraryTest, CurrentDirectoryIsNeverSearched) {
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char scratch_template[] = "/tmp/platform_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(scratch_template), nullptr);
  std::filesystem::path scratch = scratch_template;
  std::filesystem::copy_file(PROBE_PLANTED_DIR "/libplatform_probe_planted.so",
                             scratch / "libplatform_probe_planted.so");
  std::filesystem::path previous = std::filesystem::current_path();
  // The current directory now holds the planted copy, origin 4.
  ASSERT_EQ(chdir(scratch.c_str()), 0);

  HMODULE by_dll_name = LoadLibraryA("platform_probe_planted.dll");
  HMODULE by_so_name = LoadLibraryA("libplatform_probe_planted.so");
  // "." names the current directory explicitly, so the planted copy must be found this time.
  ASSERT_TRUE(SetDllDirectoryA("."));  // an explicit directory still counts
  HMODULE by_named_dir = LoadLibraryA("platform_probe_planted.dll");

  // The directory is restored and the scratch removed before any check, so a failing ASSERT below
  // cannot leave the process in the scratch directory.
  ASSERT_EQ(chdir(previous.c_str()), 0);
  std::filesystem::remove_all(scratch);
  EXPECT_EQ(by_dll_name, nullptr);
  EXPECT_EQ(by_so_name, nullptr);
  ASSERT_NE(by_named_dir, nullptr) << GetLastLoadError();
  EXPECT_EQ(origin_of(by_named_dir), 4);
  FreeLibrary(by_named_dir);
}

}  // namespace
