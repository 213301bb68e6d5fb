#include "binding/binding.h"

#include <cstring>

#include "common/log.h"
#include "reader/reader_config.h"
#include "reader/reader_session.h"
#include "transaction/callbacks.h"

EmvKernelProcsTable EmvKernelProcs;
SmartCardProcsTable SmartCardProcs;
HMODULE hEmvKerDll;
HMODULE hSmartCardDll;
uint32_t hEmvKernel;

// Fills one slot by name; a missing export is announced and leaves it null.
// The detour through void (*)() says the type change is meant: the slot
// carries the export's real type.
template <typename Proc>
static void Bind_Export(HMODULE module, const char *name, Proc *slot) {
  *slot = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (*slot == nullptr) MessageBoxA(nullptr, name, "ERROR", MB_OK);
}

static void Bind_EmvKernelProcs() {
  EmvKernelProcsTable &procs = EmvKernelProcs;
  Bind_Export(hEmvKerDll, "emv_kernel_registry", &procs.EmvRegistryProcAddr);
  Bind_Export(hEmvKerDll, "emv_kernelInit", &procs.emv_kernelInit);
  Bind_Export(hEmvKerDll, "emv_kernelUnInit", &procs.emv_kernelUnInit);
  Bind_Export(hEmvKerDll, "emv_kernel_run", &procs.emv_kernel_run);
  Bind_Export(hEmvKerDll, "emv_kernelGetCardData", &procs.emv_kernelGetCardData);
  Bind_Export(hEmvKerDll, "emv_kernelSetCardData", &procs.emv_kernelSetCardData);
  Bind_Export(hEmvKerDll, "emv_kernelSetBerTlvData", &procs.emv_kernelSetBerTlvData);
  Bind_Export(hEmvKerDll, "emv_kernelGetCamData", &procs.emv_kernelGetCamData);
  Bind_Export(hEmvKerDll, "emv_kernelGetErrData", &procs.emv_kernelGetErrData);
  Bind_Export(hEmvKerDll, "emv_kernelClearData", &procs.emv_kernelClearData);
  Bind_Export(hEmvKerDll, "emv_kernelGetDataByTag", &procs.emv_kernelGetDataByTag);
  Bind_Export(hEmvKerDll, "emv_GetTLVBufByDOL", &procs.emv_GetTLVBufByDOL);
  Bind_Export(hEmvKerDll, "emv_GetTLVBufByCDOL", &procs.emv_GetTLVBufByCDOL);
}

static void Bind_SmartCardProcs() {
  SmartCardProcsTable &procs = SmartCardProcs;
  Bind_Export(hSmartCardDll, "SelectReader", &procs.AddrSelectReader);
  Bind_Export(hSmartCardDll, "OpenReader", &procs.AddrOpenReader);
  Bind_Export(hSmartCardDll, "CheckConnect", &procs.AddrCheckConnect);
  Bind_Export(hSmartCardDll, "WaitConnect", &procs.AddrWaitConnect);
  Bind_Export(hSmartCardDll, "Atr", &procs.AddrAtr);
  Bind_Export(hSmartCardDll, "SendApduIn", &procs.AddrSendApduIn);
  Bind_Export(hSmartCardDll, "SendApduOut", &procs.AddrSendApduOut);
  Bind_Export(hSmartCardDll, "CloseReader", &procs.AddrCloseReader);
  Bind_Export(hSmartCardDll, "TakeCard", &procs.AddrTakeCard);
  Bind_Export(hSmartCardDll, "StopTakingCard", &procs.AddrStopTakingCard);
  Bind_Export(hSmartCardDll, "GetCardOut", &procs.AddrGetCardOut);
  Bind_Export(hSmartCardDll, "GetMagData", &procs.AddrGetMagData);
  Bind_Export(hSmartCardDll, "GetTrack1", &procs.AddrGetTrack1);
  Bind_Export(hSmartCardDll, "GetTrack2", &procs.AddrGetTrack2);
  Bind_Export(hSmartCardDll, "EjectCard", &procs.AddrEjectCard);
}

// The table is cleared with the library so that no caller can reach an
// address of a library that is gone.
static void Free_EmvKerDll() {
  if (hEmvKerDll != nullptr) FreeLibrary(hEmvKerDll);
  hEmvKerDll = nullptr;
  memset(&EmvKernelProcs, 0, sizeof EmvKernelProcs);
}

static void Free_SmartCardDll() {
  if (hSmartCardDll != nullptr) FreeLibrary(hSmartCardDll);
  hSmartCardDll = nullptr;
  memset(&SmartCardProcs, 0, sizeof SmartCardProcs);
}

// The kernel clears hEmvKernel itself.
static void Stop_Kernel() {
  if (hEmvKernel != 0 && EmvKernelProcs.emv_kernelUnInit != nullptr)
    EmvKernelProcs.emv_kernelUnInit(&hEmvKernel);
}

static void Close_Reader() {
  if (SmartCardProcs.AddrCloseReader != nullptr) SmartCardProcs.AddrCloseReader();
}

static void Register_Callbacks() {
  for (const CallbackRegistration &row : kCallbackTable) {
    uint32_t status = EmvKernelProcs.EmvRegistryProcAddr(hEmvKernel, row.index, row.callback);
    if ((status & 0xFF) != 0) MessageBoxA(nullptr, row.name, "err", MB_OK);
  }
}

// 1 when the kernel is started and the callbacks registered, or when the
// library has no emv_kernelInit to start one with.
static int Start_Kernel() {
  if (EmvKernelProcs.emv_kernelInit == nullptr) return 1;
  hEmvKernel = EmvKernelProcs.emv_kernelInit(0);
  if (hEmvKernel == 0) {
    Print_Log("\r\nERROR! emv_kernelInit(): the kernel did not start");
    return 0;
  }
  if (EmvKernelProcs.EmvRegistryProcAddr == nullptr) {
    Print_Log("\r\nERROR! EmvRegistryProcAddr");
    return 0;
  }
  Register_Callbacks();
  return 1;
}

static int Load_Libraries() {
  hEmvKerDll = LoadLibraryA("emv_ker.dll");
  if (hEmvKerDll == nullptr) {
    Print_Log("\r\nERROR! LoadLibrary (emv_ker.dll)");
    return 0;
  }
  Bind_EmvKernelProcs();
  hSmartCardDll = LoadLibraryA("SmartCard.dll");
  if (hSmartCardDll == nullptr) {
    Print_Log("\r\nERROR! LoadLibrary (SmartCard.dll)");
    Free_EmvKerDll();
    return 0;
  }
  Bind_SmartCardProcs();
  return 1;
}

int Init_EMVKernel() {
  // Start-up runs again in full, but over a bench that is still up it takes
  // that bench down first: loading over the stored handles would leak a
  // library reference and leave the old kernel running.
  if (hEmvKerDll != nullptr || hSmartCardDll != nullptr) UnInit_EMVKernel();

  if (!Load_Libraries()) return 0;
  if (!Start_Kernel()) return 0;

  memset(&ReaderConfig, 0, sizeof ReaderConfig);
  if (!Load_ReaderConfig(READER_CONFIG_FILE)) return 0;

  if (!Open_CardReader()) {
    Print_Log("\r\nReader  Open ERROR!");
    // The kernel goes with its library: its handle would be useless after.
    Stop_Kernel();
    Free_EmvKerDll();
    Free_SmartCardDll();
    return 0;
  }
  return 1;
}

// The kernel library goes before the reader is closed; this order stands.
void UnInit_EMVKernel() {
  Print_Log("\r\nEmv uninit...");
  Stop_Kernel();
  Free_EmvKerDll();
  Close_Reader();
  Free_SmartCardDll();
}
