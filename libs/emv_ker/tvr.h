// Bits of the Terminal Verification Results (95) and the Transaction Status
// Information (9B), and setting them in the data store.
#pragma once

#include <cstdint>

#include "libs/emv_ker/data_store.h"

namespace emv::kernel {

// Locates one flag: byte is the index within the object's value and mask the bit in that byte, so
// kExpired {1, 0x40} is bit 0x40 of the second TVR byte.
struct StatusBit {
  uint8_t byte;  // 0-based
  uint8_t mask;
};

namespace tvr {
// TVR flags use bytes 0 to 4, within the five bytes set_status_bit creates for 95.
inline constexpr StatusBit kOdaNotPerformed{0, 0x80};
inline constexpr StatusBit kSdaFailed{0, 0x40};
inline constexpr StatusBit kIccDataMissing{0, 0x20};
inline constexpr StatusBit kCardOnExceptionFile{0, 0x10};
inline constexpr StatusBit kDdaFailed{0, 0x08};
inline constexpr StatusBit kCdaFailed{0, 0x04};
inline constexpr StatusBit kSdaSelected{0, 0x02};
inline constexpr StatusBit kDifferentVersions{1, 0x80};
inline constexpr StatusBit kExpired{1, 0x40};
inline constexpr StatusBit kNotYetEffective{1, 0x20};
inline constexpr StatusBit kServiceNotAllowed{1, 0x10};
inline constexpr StatusBit kNewCard{1, 0x08};
inline constexpr StatusBit kCvmNotSuccessful{2, 0x80};
inline constexpr StatusBit kUnrecognisedCvm{2, 0x40};
inline constexpr StatusBit kPinTryLimitExceeded{2, 0x20};
inline constexpr StatusBit kPinPadNotWorking{2, 0x10};
inline constexpr StatusBit kPinNotEntered{2, 0x08};
inline constexpr StatusBit kOnlinePinEntered{2, 0x04};
inline constexpr StatusBit kFloorLimitExceeded{3, 0x80};
inline constexpr StatusBit kLowerOfflineLimitExceeded{3, 0x40};
inline constexpr StatusBit kUpperOfflineLimitExceeded{3, 0x20};
inline constexpr StatusBit kRandomlySelectedOnline{3, 0x10};
inline constexpr StatusBit kDefaultTdolUsed{4, 0x80};
inline constexpr StatusBit kIssuerAuthFailed{4, 0x40};
inline constexpr StatusBit kScriptFailedBeforeLastAc{4, 0x20};
inline constexpr StatusBit kScriptFailedAfterLastAc{4, 0x10};
}  // namespace tvr

namespace tsi {
// Every TSI flag here lies in byte 0; none of these constants touches the second of the two bytes
// created for 9B.
inline constexpr StatusBit kOdaPerformed{0, 0x80};
inline constexpr StatusBit kCvmPerformed{0, 0x40};
inline constexpr StatusBit kCardRiskManagementPerformed{0, 0x20};
inline constexpr StatusBit kIssuerAuthPerformed{0, 0x10};
inline constexpr StatusBit kTerminalRiskManagementPerformed{0, 0x08};
inline constexpr StatusBit kScriptProcessingPerformed{0, 0x04};
}  // namespace tsi

inline constexpr uint32_t kTagTvr = 0x95;
inline constexpr uint32_t kTagTsi = 0x9B;

// Sets the bit in 95 (5 bytes) or 9B (2 bytes), creating the object zeroed.
void set_status_bit(DataStore &data, uint32_t tag, StatusBit bit);
// Shorthands for the two tags; since the object is created zeroed when absent, a bit can be set
// before anything else has stored 95 or 9B.
inline void set_tvr(DataStore &data, StatusBit bit) { set_status_bit(data, kTagTvr, bit); }
inline void set_tsi(DataStore &data, StatusBit bit) { set_status_bit(data, kTagTsi, bit); }

}  // namespace emv::kernel
