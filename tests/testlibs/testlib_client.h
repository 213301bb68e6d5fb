// Picking a variant of the test libraries and reaching their control exports
// (tests/testlibs/testlib_control.h) from a test.
#pragma once

#include <string>

#include "tests/testlibs/testlib_control.h"

// Directory of a variant, e.g. "full", "no_OpenReader", "no_emv_ker".
std::string TestLibs_Dir(const char *variant);

// Makes LoadLibraryA find the variant's libraries (SetDllDirectoryA), loads
// those present for the test itself, so their control settings stay while the
// console frees and loads them again, and resets them. False when a present
// library cannot be loaded (the reason goes to stderr).
bool TestLibs_Use(const char *variant);
// Gives up the test's own references: the console's FreeLibrary then really
// unloads a library (and its "unloaded" event is recorded).
void TestLibs_Drop();

void *TestLibs_Kernel();
void *TestLibs_Reader();
// Aborts with a message when lib is null or lacks the name.
void *TestLibs_Symbol(void *lib, const char *name);

// TESTKER(SetRunResult)(0x155); TESTRDR(SetOpenReaderStatus)(1);
#define TESTKER(fn) \
  (reinterpret_cast<decltype(&TestKer_##fn)>(TestLibs_Symbol(TestLibs_Kernel(), "TestKer_" #fn)))
#define TESTRDR(fn) \
  (reinterpret_cast<decltype(&TestRdr_##fn)>(TestLibs_Symbol(TestLibs_Reader(), "TestRdr_" #fn)))
