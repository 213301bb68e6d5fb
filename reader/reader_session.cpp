#include "reader/reader_session.h"

#include <cstdio>
#include <cstring>

#include "binding/binding.h"
#include "common/log.h"
#include "common/run_control.h"
#include "reader/reader_config.h"

#define POLL_INTERVAL_MS 1000

// Reader statuses count by their low byte only.
static uint8_t Status_Byte(uint32_t status) { return static_cast<uint8_t>(status & 0xFF); }

static void Print_Stdout(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

static int Open_ComPortReader() {
  // Sized for the longest names the record can hold, so no line is cut.
  char line[sizeof "\r\nOpen reader:, port:" + sizeof ReaderConfig.readerName +
            sizeof ReaderConfig.comPortName];
  snprintf(line, sizeof line, "\r\nOpen reader:%s, port:%s", ReaderConfig.readerName,
           ReaderConfig.comPortName);
  Print_Log(line);

  // Without OpenReader a COM-port reader cannot be opened: fail as a refused
  // open does, so start-up reports it.
  if (SmartCardProcs.AddrOpenReader == nullptr) return 0;
  if (Status_Byte(SmartCardProcs.AddrOpenReader(ReaderConfig.readerName, ReaderConfig.comPortName)) != 0)
    return 0;
  Print_Log("\r\nReader  Open OK:");

  if (SmartCardProcs.AddrTakeCard != nullptr) {
    uint8_t status = Status_Byte(SmartCardProcs.AddrTakeCard(0));
    if (status == 0) {
      Print_Log("\r\nPlease insert card\r\n");
    } else {
      char err[256];
      snprintf(err, sizeof err, "\r\nAddrTakeCard(0)err = 0x%X", status);
      Print_Log(err);
    }
  }
  return 1;
}

static int Open_SmartCardReader() {
  // One byte more than the library is told of: a name filling all 256 bytes
  // still ends in a zero.
  char reader_name[SMARTCARD_NAME_SIZE + 1];
  memset(reader_name, 0, sizeof reader_name);
  if (Status_Byte(SmartCardProcs.AddrSelectReader(reader_name, SMARTCARD_NAME_SIZE)) != 1) {
    Print_Log("\r\nCard reader not found! Please establish smart-card reader and repeat again");
    return 0;
  }
  if (SmartCardProcs.AddrOpenReader != nullptr) {
    char line[sizeof "\r\nOpening of reader:" + sizeof reader_name];
    snprintf(line, sizeof line, "\r\nOpening of reader:%s", reader_name);
    Print_Log(line);
    if (Status_Byte(SmartCardProcs.AddrOpenReader(reader_name, "")) == 0)
      Print_Log("\r\nreader opened OK");
    else
      Print_Log("\r\nreader opened ERROR!");
  }
  return 1;
}

int Open_CardReader() {
  if (SmartCardProcs.AddrSelectReader == nullptr) return 1;
  return ReaderConfig_IsComPort() ? Open_ComPortReader() : Open_SmartCardReader();
}

// FALSE when shut-down cut the wait short.
static BOOL Wait_CardPresent() {
  while (Status_Byte(SmartCardProcs.AddrCheckConnect()) == 0) {
    Print_Stdout(".");
    if (!RunControl_Sleep(POLL_INTERVAL_MS)) return FALSE;
  }
  return TRUE;
}

static void Print_MagData(uint8_t *buff, uint32_t capacity) {
  uint32_t buffSize = capacity;
  memset(buff, 0, capacity);
  if (SmartCardProcs.AddrGetMagData != nullptr) {
    uint8_t status = Status_Byte(SmartCardProcs.AddrGetMagData(buff, &buffSize));
    if (status == SMARTCARD_MAG_OK || status == SMARTCARD_MAG_OK_PARTIAL) {
      Print_Stdout("\r\nMagnit Data = ");
      // The library may report more bytes than the buffer holds.
      uint32_t count = buffSize < capacity ? buffSize : capacity;
      for (uint32_t i = 0; i < count; i++) {
        if (buff[i] > 31)
          printf("%c", buff[i]);
        else
          printf(" %02X ", buff[i]);
      }
      fflush(stdout);
    } else {
      Print_Stdout("\r\nGetMagData() err...");
    }
  }
  Print_Stdout("\r\n");
}

// track is 1 or 2; its text may fill the buffer without a terminator.
static void Print_Track(GetTrack1_t get_track, int track, char *buff, uint32_t capacity) {
  memset(buff, 0, capacity);
  if (get_track == nullptr) return;
  if (get_track(buff, capacity) != 0)
    printf("\r\nGet Trak%d = %.*s", track, static_cast<int>(capacity), buff);
  else
    printf("\r\nTrack%d err...", track);
  fflush(stdout);
}

int Wait_Card() {
  if (SmartCardProcs.AddrCheckConnect == nullptr) return -1;
  if (!Wait_CardPresent()) {
    Print_Log("\r\nWaiting for card cancelled.");
    return -1;
  }
  if (!ReaderConfig_IsComPort()) return 0;

  char buff[SMARTCARD_BUFFER_SIZE];
  Print_MagData(reinterpret_cast<uint8_t *>(buff), sizeof buff);
  Print_Track(SmartCardProcs.AddrGetTrack1, 1, buff, sizeof buff);
  Print_Track(SmartCardProcs.AddrGetTrack2, 2, buff, sizeof buff);
  return 0;
}

static void Wait_CardRemoved() {
  // Wait_Card has run before, so CheckConnect is there; checked all the same.
  if (SmartCardProcs.AddrCheckConnect == nullptr) return;
  while (Status_Byte(SmartCardProcs.AddrCheckConnect()) == 1) {
    if (!RunControl_Sleep(POLL_INTERVAL_MS)) {
      Print_Log("\r\nWaiting for card removal cancelled.");
      return;
    }
  }
}

void Release_Card() {
  if (ReaderConfig_IsComPort()) {
    if (SmartCardProcs.AddrEjectCard == nullptr) return;
    Print_Log("\r\nEjectCard()...");
    SmartCardProcs.AddrEjectCard();
    return;
  }
  Print_Log("\r\nPlease remove card\r\n");
  Wait_CardRemoved();
}
