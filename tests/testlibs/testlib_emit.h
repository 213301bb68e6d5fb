// How the test libraries append to the test executable's event record.
#pragma once

// printf-style; dropped when the executable has no recorder.
void TestLib_Emit(const char *format, ...) __attribute__((format(printf, 1, 2)));
