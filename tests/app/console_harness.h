// Runs the console in this process on the headless backend, driven by a
// script, against a variant of the controllable test libraries.
#pragma once

#include <string>
#include <vector>

// Clears what the console keeps between commands (log, main window, flag,
// operator input, stop request) and the libraries' event record; loads the
// test library variant and enters a fresh directory holding reader_txt as
// "reader.txt".
void Console_Prepare(const char *variant, const std::string &reader_txt = "");
// Runs WinMain as PlatformMain does, with the script, but never ends the
// process; returns the exit code.
int Console_Run(const std::string &script);
// Returns when no transaction is left (FALSE after timeout_ms).
bool Console_WaitIdle(unsigned timeout_ms);
std::string Console_Log();

// The lines in order, each found after the previous one; empty when all are
// there, else a description of the first one missing.
std::string Missing_InOrder(const std::string &text, const std::vector<std::string> &lines);
size_t Count_Of(const std::string &text, const std::string &part);
// Index of the first event starting with prefix, or -1.
int Event_Index(const std::vector<std::string> &events, const std::string &prefix);
std::string Joined_Events();

// The log lines of a transaction run from the legend to the data lines.
extern const std::vector<std::string> kLegendLines;
