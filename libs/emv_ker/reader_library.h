// The reader library as the kernel's card channel finds it: the instance the
// console has loaded (it holds the open reader), else the one beside the
// program. Never the current directory, where anyone could drop a library.
// One implementation per target.
#pragma once

namespace emv::kernel::reader_library {

// The library's file name on this target.
extern const char *const kName;

// A reference of our own to the library, or nullptr when it is not found.
void *open();
void *symbol(void *library, const char *name);
void close(void *library);

}  // namespace emv::kernel::reader_library
