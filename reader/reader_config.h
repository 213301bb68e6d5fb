// The reader configuration file "reader.txt" and the record it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ReaderConfigRecord {
  uint8_t readerNameLen;
  char readerName[256];
  char comPortName[100];
};
#pragma pack(pop)
static_assert(sizeof(ReaderConfigRecord) == 357, "cleared as one 357-byte block");

extern ReaderConfigRecord ReaderConfig;

#define READER_CONFIG_FILE "reader.txt"

// 1 when the file was read and parsed, 0 when not (logged).
int Load_ReaderConfig(const char *path);
// text ends at its first zero byte.
void Parse_ReaderConfig(const char *text);
// Parses exactly size bytes (or up to the first zero byte among them).
void Parse_ReaderConfigText(const char *text, size_t size);
// A named reader on a COM port, rather than the smart-card reader the
// library selects by itself.
bool ReaderConfig_IsComPort();
