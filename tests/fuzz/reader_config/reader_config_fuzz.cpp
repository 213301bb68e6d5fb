// Any bytes at all: the parser must stay inside the text it is given and
// inside the record's fields, and keep both names terminated.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/log.h"
#include "reader/reader_config.h"

void Print_Log(const char *text) {
  // Every line the parser writes is one of ours and starts a new line.
  if (strncmp(text, "\r\n", 2) != 0)
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Parse_ReaderConfigText(reinterpret_cast<const char *>(data), size);
  if (ReaderConfig.readerName[sizeof(ReaderConfig.readerName) - 1] != 0)
    __builtin_trap();
  if (strnlen(ReaderConfig.comPortName, sizeof(ReaderConfig.comPortName)) >= sizeof(ReaderConfig.comPortName))
    __builtin_trap();
  if (strnlen(ReaderConfig.readerName, sizeof(ReaderConfig.readerName)) > ReaderConfig.readerNameLen)
    __builtin_trap();
  return 0;
}
