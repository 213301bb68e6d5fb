// The shared event record of the test libraries, kept by the test executable
// so that it outlives the libraries' unloading. Link with -rdynamic (CMake:
// ENABLE_EXPORTS) so the libraries can find TestLib_Record.
#pragma once

#include <string>
#include <vector>

extern "C" void TestLib_Record(const char *event);

// Every event recorded so far, oldest first.
std::vector<std::string> TestLib_Events();
void TestLib_ClearEvents();
// Events that begin with prefix, in order.
std::vector<std::string> TestLib_EventsStartingWith(const std::string &prefix);
// Index of the first event equal to text at or after from, or -1.
int TestLib_FindEvent(const std::string &text, size_t from = 0);
