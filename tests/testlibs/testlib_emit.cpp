#include "testlib_emit.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

using RecordFn = void (*)(const char *);

// Looked up on every call: the recorder belongs to the executable and must
// be reachable from library destructors too, when nothing else is left.
RecordFn find_recorder() {
  return reinterpret_cast<RecordFn>(dlsym(RTLD_DEFAULT, "TestLib_Record"));
}

}  // namespace

void TestLib_Emit(const char *format, ...) {
  RecordFn record = find_recorder();
  if (record == nullptr) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  record(line);
}
