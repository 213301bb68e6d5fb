/*
 * Returns the console's global state to a known shape between bench tests. It frees loaded
 * libraries, clears the procedure tables, handles, ReaderConfig, log and events, and sets a dummy
 * main window. All of this happens in a temporary directory made once per process and removed at
 * exit. reader.txt is written into or removed from that directory. FdCapture points a descriptor
 * at an unlinked temporary file and reads it back when finished.
 */
#include "tests/testlibs/bench_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "binding/binding.h"
#include "common/log.h"
#include "reader/reader_config.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"

// Each name follows a two-digit length line: 08 for "Reader 1" and 04 for "COM3".
const char kWorkedExampleReaderTxt[] =
    "Smart Card Reader Name Len          :08\r\n"
    "Smart Card Reader Name              :Reader 1\r\n"
    "COM Port Name Len                   :04\r\n"
    "COM Port Name                       :COM3";

namespace {

// Never dereferenced: Print_Log only needs a window to keep text, and
// SetDlgItemTextA on a handle no dialog owns just fails.
HWND DummyMainWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000)); }

// mkdtemp rewrites the Xs in place, so the array holds the real directory name once made.
char temp_dir[] = "/tmp/emv-bench-XXXXXX";

void RemoveOwnTempDir() {
  unlink((std::string(temp_dir) + "/" READER_CONFIG_FILE).c_str());
  rmdir(temp_dir);
}

void EnterOwnTempDir() {
  // The template is used up after the first mkdtemp, so later resets only chdir back into the same
  // directory.
  static bool made = false;
  if (!made) {
    if (mkdtemp(temp_dir) == nullptr) abort();
    atexit(RemoveOwnTempDir);
    made = true;
  }
  if (chdir(temp_dir) != 0) abort();
}

void FreeConsoleLibraries() {
  if (hEmvKerDll != nullptr) FreeLibrary(hEmvKerDll);
  if (hSmartCardDll != nullptr) FreeLibrary(hSmartCardDll);
  hEmvKerDll = nullptr;
  hSmartCardDll = nullptr;
  // The procedure tables are zeroed together with the handles, so no entry points remain for
  // libraries that are no longer loaded.
  memset(&EmvKernelProcs, 0, sizeof EmvKernelProcs);
  memset(&SmartCardProcs, 0, sizeof SmartCardProcs);
  hEmvKernel = 0;
}

}  // namespace

void Bench_Reset() {
  TestLibs_Drop();
  FreeConsoleLibraries();
  memset(&ReaderConfig, 0, sizeof ReaderConfig);
  hWnd_Main = DummyMainWindow();
  Bench_ClearLog();
  TestLib_ClearEvents();
  // Entered before reader.txt is removed, so the unlink acts on the bench's own directory.
  EnterOwnTempDir();
  Bench_SetReaderFile(nullptr);
}

void Bench_SetReaderFile(const char *content) {
  if (content == nullptr) {
    unlink(READER_CONFIG_FILE);
    return;
  }
  // "wb" writes the content byte for byte, with no added terminator or newline.
  FILE *file = fopen(READER_CONFIG_FILE, "wb");
  if (file == nullptr) abort();
  fwrite(content, 1, strlen(content), file);
  fclose(file);
}

std::string Bench_Log() { return log_buffer; }
void Bench_ClearLog() { memset(log_buffer, 0, sizeof log_buffer); }

FdCapture::FdCapture(int fd) : fd_(fd) {
  // Flushes stdio first, so output written earlier goes to the old target and not into the
  // capture.
  fflush(nullptr);
  char path[] = "/tmp/emv-capture-XXXXXX";
  file_ = mkstemp(path);
  if (file_ < 0) abort();
  // Once unlinked, the file is reachable only through file_ and disappears when closed.
  unlink(path);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

FdCapture::~FdCapture() { Finish(); }

std::string FdCapture::Finish() {
  // saved_ at -1 marks a finished capture. The destructor's Finish after an explicit one returns
  // empty and touches nothing.
  if (saved_ < 0) return {};
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string text;
  char chunk[4096];
  // Writes through fd_ left the shared offset at the end, so it is rewound before reading.
  lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = read(file_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(file_);
  return text;
}
