# The card battery in the Windows bench: its runner, the driver it plays the
# operator's scripts on the console's dialogs with, the battery's table,
# cards and setups (from the Linux build, whose emv-pki writes the cards:
# EMV_BATTERY_DIR), and a README for the Windows bench.
set(EMV_BATTERY_DIR "" CACHE PATH "The Linux build's bench/battery folder, copied into the Windows bench")

include(${src}/libs/conformance/sources.cmake)
add_executable(emv-conformance ${conformance_common_sources} ${conformance_win32_sources}
  ${src}/libs/conformance/main.cpp)
target_include_directories(emv-conformance PRIVATE ${src})
target_compile_definitions(emv-conformance PRIVATE NOMINMAX)
set_target_properties(emv-conformance PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${EMV_BENCH_DIR})

# The driver the Wine tests use, under the name a bench knows it by.
add_custom_command(TARGET emv-wine-driver POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:emv-wine-driver> ${EMV_BENCH_DIR}/emv-console-driver.exe)

configure_file(${src}/packaging/README-windows.txt ${EMV_BENCH_DIR}/README.txt COPYONLY)

if(EMV_BATTERY_DIR)
  if(NOT EXISTS ${EMV_BATTERY_DIR}/battery.txt)
    message(FATAL_ERROR "EMV_BATTERY_DIR ${EMV_BATTERY_DIR} holds no battery.txt: build the Linux bench first")
  endif()
  add_custom_target(battery ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${EMV_BATTERY_DIR} ${EMV_BENCH_DIR}/battery
    COMMENT "Copying the card battery into the Windows bench")
endif()

# A kernel DLL that never asks for the PIN (tests/conformance/no_pin_kernel.c,
# lacking the exports it has no use for), for the battery's Wine test.
add_library(no_pin_kernel_objects OBJECT ${src}/tests/conformance/no_pin_kernel.c)
target_include_directories(no_pin_kernel_objects PRIVATE ${src}/binding)
emv_dll(emv_ker_no_pin emv_ker ${EMV_VARIANTS_DIR}/no_pin ${src}/libs/emv_ker/exports.map no_pin_kernel_objects
  emv_kernelSetCardData emv_kernelSetBerTlvData emv_kernelGetCamData emv_kernelGetErrData emv_kernelClearData
  emv_kernelGetDataByTag emv_GetTLVBufByDOL emv_GetTLVBufByCDOL)
