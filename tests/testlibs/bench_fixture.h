// Console state around tests that bring the bench up through the console's
// own Init_EMVKernel: log capture, reader.txt, output capture, reset.
#pragma once

#include <string>

// The four lines of the reader file's worked example: "Reader 1" on "COM3".
extern const char kWorkedExampleReaderTxt[];

// Gives up the test's references to the test libraries (TestLibs_Drop),
// takes down whatever the console has loaded, clears its tables, handles,
// ReaderConfig and log, sets a dummy main window so Print_Log keeps text,
// clears the event record, and works in a temporary directory of its own.
void Bench_Reset();
// Writes reader.txt into the working directory; null removes it.
void Bench_SetReaderFile(const char *content);
// Everything Print_Log kept since the last reset.
std::string Bench_Log();
void Bench_ClearLog();

// Redirects a file descriptor (1 stdout, 2 stderr, where message boxes go
// without a dialog backend) into a temporary file until Finish.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture &) = delete;
  FdCapture &operator=(const FdCapture &) = delete;
  // Restores the descriptor and returns what was written meanwhile.
  std::string Finish();

 private:
  int fd_;
  int saved_;
  int file_;
};
