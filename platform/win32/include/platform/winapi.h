// On Windows the console's code is compiled against the real Win32 API: the
// Windows build puts this folder ahead of the source root, so that the
// console's "platform/winapi.h" is this file.
#pragma once

#include <windows.h>
