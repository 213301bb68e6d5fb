// The console's options on WinMain's command line.
#pragma once

#include <string>
#include <vector>

// Splits a command line into arguments as the Windows C runtime does:
// blanks and tabs separate, double quotes group, and backslashes are
// literal except before a quote, where 2n of them give n and the quote
// groups, and 2n+1 give n and a literal quote.
std::vector<std::string> Split_CommandLine(const char *command_line);

// The FILE of "--journal FILE": empty when the option is not there. FALSE
// with a reason when it is there without a file name or more than once.
bool Find_JournalOption(const char *command_line, std::string &path, std::string &error);
