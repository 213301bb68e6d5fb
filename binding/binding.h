// Loading of the kernel and reader libraries, their entry-point tables, and
// bringing the bench up and down.
#pragma once

#include "binding/emv_ker_api.h"
#include "binding/smartcard_api.h"
#include "platform/winapi.h"

struct EmvKernelProcsTable {
  emv_kernel_registry_t EmvRegistryProcAddr;
  emv_kernelInit_t emv_kernelInit;
  emv_kernelUnInit_t emv_kernelUnInit;
  emv_kernel_run_t emv_kernel_run;
  emv_kernelGetCardData_t emv_kernelGetCardData;
  emv_kernelSetCardData_t emv_kernelSetCardData;
  emv_kernelSetBerTlvData_t emv_kernelSetBerTlvData;
  emv_kernelGetCamData_t emv_kernelGetCamData;
  emv_kernelGetErrData_t emv_kernelGetErrData;
  emv_kernelClearData_t emv_kernelClearData;
  emv_kernelGetDataByTag_t emv_kernelGetDataByTag;
  emv_GetTLVBufByDOL_t emv_GetTLVBufByDOL;
  emv_GetTLVBufByCDOL_t emv_GetTLVBufByCDOL;
};

struct SmartCardProcsTable {
  SelectReader_t AddrSelectReader;
  OpenReader_t AddrOpenReader;
  CheckConnect_t AddrCheckConnect;
  WaitConnect_t AddrWaitConnect;
  Atr_t AddrAtr;
  SendApduIn_t AddrSendApduIn;
  SendApduOut_t AddrSendApduOut;
  CloseReader_t AddrCloseReader;
  TakeCard_t AddrTakeCard;
  StopTakingCard_t AddrStopTakingCard;
  GetCardOut_t AddrGetCardOut;
  GetMagData_t AddrGetMagData;
  GetTrack1_t AddrGetTrack1;
  GetTrack2_t AddrGetTrack2;
  EjectCard_t AddrEjectCard;
};

extern EmvKernelProcsTable EmvKernelProcs;
extern SmartCardProcsTable SmartCardProcs;
extern HMODULE hEmvKerDll;
extern HMODULE hSmartCardDll;
extern uint32_t hEmvKernel;

// 1 when both libraries are bound, the kernel started, the callbacks
// registered and the reader open; 0 on any failure (already logged).
int Init_EMVKernel();
void UnInit_EMVKernel();
