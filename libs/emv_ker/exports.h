// Declarations of the library's exports, with the signatures of the
// contract's pointer types (binding/emv_ker_api.h), for in-process callers.
#pragma once

#include <type_traits>

#include "binding/emv_ker_api.h"

extern "C" {
// C linkage keeps these names unmangled, so in-process callers and the static_asserts below name
// the same functions the library exports.
uint32_t EMV_KER_CALL emv_kernelInit(uint32_t reserved);
uint32_t EMV_KER_CALL emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback);
// Unlike emv_kernel_registry and emv_kernel_run, which take the kernel handle by value, this call
// takes it through a pointer.
uint32_t EMV_KER_CALL emv_kernelUnInit(uint32_t *kernel);
uint32_t EMV_KER_CALL emv_kernel_run(uint32_t kernel, uint32_t reserved, uint8_t reserved8, char *setup_buf, uint32_t *setup_len,
                        uint32_t setup_capacity);
// emv_kernelGetCardData and emv_kernelGetDataByTag have the same signature, so each static_assert
// pins them to their own contract type.
uint32_t EMV_KER_CALL emv_kernelGetCardData(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max);
uint32_t EMV_KER_CALL emv_kernelSetCardData(uint32_t tag, const uint8_t *value, uint32_t len);
uint32_t EMV_KER_CALL emv_kernelSetBerTlvData(const uint8_t *tlv, uint32_t len);
uint32_t EMV_KER_CALL emv_kernelGetCamData(uint8_t *buf, uint32_t *len, uint32_t max);
uint32_t EMV_KER_CALL emv_kernelGetErrData(char *buf, uint32_t max);
uint32_t EMV_KER_CALL emv_kernelClearData(void);
uint32_t EMV_KER_CALL emv_kernelGetDataByTag(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max);
uint32_t EMV_KER_CALL emv_GetTLVBufByDOL(uint32_t reserved, const uint8_t *dol, uint32_t dol_len, uint8_t *out, uint32_t *out_len,
                            uint32_t out_capacity);
// Same output triple as emv_GetTLVBufByDOL (buffer, length pointer, capacity), but the DOL is
// chosen by which instead of being passed in.
uint32_t EMV_KER_CALL emv_GetTLVBufByCDOL(uint32_t which, uint8_t *out, uint32_t *out_len, uint32_t out_capacity);
}

// The exports have exactly the contract's types.
static_assert(std::is_same_v<decltype(&emv_kernelInit), emv_kernelInit_t>);
// Comparing pointer types rather than calling the functions means any change of a parameter or
// return type on either side fails the build here instead of at a caller that loads the function
// through the contract's pointer type.
static_assert(std::is_same_v<decltype(&emv_kernel_registry), emv_kernel_registry_t>);
static_assert(std::is_same_v<decltype(&emv_kernelUnInit), emv_kernelUnInit_t>);
static_assert(std::is_same_v<decltype(&emv_kernel_run), emv_kernel_run_t>);
static_assert(std::is_same_v<decltype(&emv_kernelGetCardData), emv_kernelGetCardData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelSetCardData), emv_kernelSetCardData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelSetBerTlvData), emv_kernelSetBerTlvData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelGetCamData), emv_kernelGetCamData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelGetErrData), emv_kernelGetErrData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelClearData), emv_kernelClearData_t>);
static_assert(std::is_same_v<decltype(&emv_kernelGetDataByTag), emv_kernelGetDataByTag_t>);
static_assert(std::is_same_v<decltype(&emv_GetTLVBufByDOL), emv_GetTLVBufByDOL_t>);
static_assert(std::is_same_v<decltype(&emv_GetTLVBufByCDOL), emv_GetTLVBufByCDOL_t>);
