// The frame of data signed with an EMV RSA key (certificates, signed static
// and dynamic application data): 6A, format, fields, SHA-1 hash, BC. The card
// signs in this frame and the kernel recovers from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emv::signed_data {

inline constexpr uint8_t header = 0x6A;
inline constexpr uint8_t trailer = 0xBC;
inline constexpr uint8_t padding = 0xBB;
inline constexpr uint8_t sha1_algorithm = 0x01;
inline constexpr uint8_t rsa_algorithm = 0x01;
inline constexpr size_t hash_size = 20;

}  // namespace emv::signed_data
