// The reader configuration file: four "key:value" entries found anywhere in
// the text by plain substring search, first occurrence winning.

#include "reader/reader_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "common/hex.h"
#include "common/log.h"
#include "platform/winapi.h"

ReaderConfigRecord ReaderConfig;

#define KEY_READER_NAME_LEN "Smart Card Reader Name Len          :"
#define KEY_READER_NAME "Smart Card Reader Name              :"
#define KEY_COM_PORT_NAME_LEN "COM Port Name Len                   :"
#define KEY_COM_PORT_NAME "COM Port Name                       :"

// comPortName must keep a terminating zero for its users.
#define COM_PORT_NAME_MAX (sizeof(ReaderConfig.comPortName) - 1)

// Sets value to the text behind the first occurrence of key, up to the end
// of the text (possibly empty). False when the key is not there.
static bool Find_Value(std::string_view text, const char *key, std::string_view *value) {
  size_t at = text.find(key);
  if (at == std::string_view::npos)
    return false;
  *value = text.substr(at + strlen(key));
  return true;
}

// Two hex characters make the length. A length cut off by the end of the
// text counts as not stated rather than being decoded from what lies behind.
static uint8_t Decode_Length(std::string_view value) {
  uint8_t length = 0;
  if (value.size() >= 2)
    Hex_To_Bin(value.data(), &length, 1);
  return length;
}

// Copies the stated number of characters, or fewer when the text ends first.
static void Copy_Name(std::string_view value, size_t stated, char *field) {
  size_t available = value.size() < stated ? value.size() : stated;
  memcpy(field, value.data(), available);
}

static void Copy_ComPortName(std::string_view value, uint8_t stated) {
  char line[256];
  if (stated > COM_PORT_NAME_MAX) {
    snprintf(line, sizeof(line), "\r\nCOM Port Name Len %u is more than %u: name cut to %u characters",
             (unsigned)stated, (unsigned)COM_PORT_NAME_MAX, (unsigned)COM_PORT_NAME_MAX);
    Print_Log(line);
    stated = COM_PORT_NAME_MAX;
  }
  Copy_Name(value, stated, ReaderConfig.comPortName);
}

void Parse_ReaderConfigText(const char *text, size_t size) {
  // An empty text may come as a null pointer, which memchr must not see.
  const char *zero = size ? static_cast<const char *>(memchr(text, 0, size)) : nullptr;
  std::string_view whole(text, zero ? static_cast<size_t>(zero - text) : size);

  memset(&ReaderConfig, 0, sizeof(ReaderConfig));

  std::string_view value;
  if (Find_Value(whole, KEY_READER_NAME_LEN, &value))
    ReaderConfig.readerNameLen = Decode_Length(value);
  // Uses whatever length was decoded above, 0 when its key was missing.
  if (Find_Value(whole, KEY_READER_NAME, &value))
    Copy_Name(value, ReaderConfig.readerNameLen, ReaderConfig.readerName);

  uint8_t comPortNameLen = 0;
  if (Find_Value(whole, KEY_COM_PORT_NAME_LEN, &value))
    comPortNameLen = Decode_Length(value);
  if (Find_Value(whole, KEY_COM_PORT_NAME, &value))
    Copy_ComPortName(value, comPortNameLen);
}

void Parse_ReaderConfig(const char *text) { Parse_ReaderConfigText(text, strlen(text)); }

// Logs "format" filled with the path; the line is cut, never overrun, however
// long the path.
static void Log_Path(const char *format, const char *path) {
  char line[256];
  snprintf(line, sizeof(line), format, path);
  Print_Log(line);
}

// A file on disk, opened for reading; null otherwise. A FIFO would block
// the start-up until a writer came, a device such as /dev/zero would never
// end its read, and a directory holds no text, so each of them counts as a
// file that cannot be opened.
static HANDLE Open_DiskFile(const char *path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

// The file's size, or -1 when it cannot be told or is too large for a
// buffer with its terminator.
static int64_t File_Size(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) >= SIZE_MAX)
    return -1;
  return size.QuadPart;
}

// Reads up to size bytes, in pieces a DWORD count can state; returns how
// many were read (fewer when the file ends early or a read fails).
static size_t Read_All(HANDLE file, char *text, size_t size) {
  const size_t piece = 1u << 30;
  size_t got = 0;
  while (got < size) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(size - got < piece ? size - got : piece);
    if (!ReadFile(file, text + got, wanted, &count, nullptr) || count == 0)
      break;
    got += count;
  }
  return got;
}

int Load_ReaderConfig(const char *path) {
  HANDLE file = Open_DiskFile(path);
  if (!file) {
    Log_Path("\r\nFile not found:%s", path);
    return 0;
  }
  int64_t size = File_Size(file);
  char *text = size < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  if (!text) {
    Log_Path("\r\nFSize MORE:%s", path);
    CloseHandle(file);
    return 0;
  }
  // Only what was actually read is parsed; a short read must not expose the
  // uninitialised rest of the buffer to the parser.
  size_t got = Read_All(file, text, static_cast<size_t>(size));
  text[got] = 0;
  Parse_ReaderConfigText(text, got);
  free(text);
  CloseHandle(file);
  return 1;
}

bool ReaderConfig_IsComPort() { return ReaderConfig.readerNameLen != 0 && ReaderConfig.comPortName[0] != 0; }
