# The native 32-bit Windows build (toolchain file cmake/mingw-w64-i686.cmake,
# scripts/build-windows.sh): the console against the real Win32 API, both
# stand-in DLLs from the same sources as the Linux libraries, the Wine test
# driver, and the bench as a zip. No Qt, no Linux layer.
enable_language(RC)
set(src ${CMAKE_SOURCE_DIR})

set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# Runtime libraries linked in, so that the bench needs no DLL beside the
# programs but the two stand-ins: copying the folder is all the set-up.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

# ---- Host headers -----------------------------------------------------------

# nlohmann/json is header-only: a folder holding just it, never the whole
# host include folder.
find_path(EMV_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(EMV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${EMV_HOST_HEADERS})
file(CREATE_LINK ${EMV_NLOHMANN_DIR}/nlohmann ${EMV_HOST_HEADERS}/nlohmann SYMBOLIC)

# libgcrypt for the DLLs' cryptography, linked statically.
find_path(EMV_GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(EMV_GCRYPT_LIBRARY libgcrypt.a REQUIRED)
find_library(EMV_GPG_ERROR_LIBRARY libgpg-error.a REQUIRED)

# ---- The console --------------------------------------------------------------

# The console's own code, unchanged; its resources from the same template
# source as the Linux tables (app/dialogs.inc). GUI subsystem: see
# platform/win32/process_setup.cpp for standard output.
file(GLOB console_sources CONFIGURE_DEPENDS
  ${src}/common/*.cpp ${src}/binding/*.cpp ${src}/reader/*.cpp ${src}/transaction/*.cpp ${src}/app/*.cpp)
list(REMOVE_ITEM console_sources ${src}/app/main.cpp ${src}/app/templates.cpp)
add_executable(emv-console WIN32 ${console_sources} ${src}/app/dialogs.rc ${src}/platform/win32/process_setup.cpp)
# "platform/winapi.h" resolves to the real <windows.h> (platform/win32/include).
target_include_directories(emv-console BEFORE PRIVATE ${src}/platform/win32/include ${src})
target_compile_definitions(emv-console PRIVATE NOMINMAX)
set_target_properties(emv-console PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${EMV_BENCH_DIR})

# ---- Shared EMV code, virtual card, PC/SC ------------------------------------------

file(GLOB emvcore_sources CONFIGURE_DEPENDS ${src}/libs/emv/*.cpp)
# Key generation is a tool of the Linux build; the DLLs only use keys.
list(FILTER emvcore_sources EXCLUDE REGEX "/(crypto_[a-z]+|rsa_keys)\\.cpp$")
add_library(emvcore STATIC ${emvcore_sources} ${src}/libs/emv/crypto_gcrypt.cpp)
target_include_directories(emvcore PUBLIC ${src} PRIVATE ${EMV_GCRYPT_INCLUDE_DIR})
target_link_libraries(emvcore PUBLIC ${EMV_GCRYPT_LIBRARY} ${EMV_GPG_ERROR_LIBRARY} ws2_32)

set(default_profile_json ${src}/libs/card/profiles/default.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${default_profile_json})
file(READ ${default_profile_json} DEFAULT_PROFILE_JSON)
configure_file(${src}/libs/card/default_profile.cpp.in ${CMAKE_BINARY_DIR}/default_profile.cpp @ONLY)
file(GLOB emvcard_sources CONFIGURE_DEPENDS ${src}/libs/card/*.cpp)
add_library(emvcard STATIC ${emvcard_sources} ${CMAKE_BINARY_DIR}/default_profile.cpp)
target_include_directories(emvcard PRIVATE ${EMV_HOST_HEADERS})
target_link_libraries(emvcard PUBLIC emvcore)

add_library(emvpcsc STATIC ${src}/libs/pcsc/t0_exchange.cpp ${src}/libs/pcsc/pcsc_reader.cpp ${src}/libs/pcsc/service_calls.cpp
                           ${src}/libs/pcsc/winscard_binding.cpp
                           ${src}/libs/pcsc/win32/winscard_library.cpp)
# pcsclite's size of an ATR buffer; the Windows headers have no such constant.
target_compile_definitions(emvpcsc PRIVATE MAX_ATR_SIZE=33)
target_link_libraries(emvpcsc PUBLIC emvcore)

# ---- The stand-in DLLs ------------------------------------------------------------

# A .def file exporting the names of a Linux version script (exports.map),
# less those in `missing`: one list of exports for both targets. The names
# stay undecorated (emv_kernel_run, not _emv_kernel_run@24): the linker's
# stdcall fix-up binds each to its __stdcall symbol.
function(emv_def_file map dll def missing)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  file(READ ${map} text)
  string(REGEX REPLACE ".*global:(.*)local:.*" "\\1" text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${text}")
  if(missing)
    list(REMOVE_ITEM names ${missing})
  endif()
  list(JOIN names "\n  " exports)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${dll}\nEXPORTS\n  ${exports}\n" @ONLY)
endfunction()

# emv_dll(<target> <file name> <folder> <exports.map> <objects target> [missing export])
function(emv_dll target name folder map objects)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/defs/${target}.def)
  emv_def_file(${map} ${name}.dll ${def} "${ARGN}")
  add_library(${target} SHARED ${def})
  target_link_libraries(${target} PRIVATE ${objects})
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
  # Import libraries (unused: the console binds by name) apart, by target.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/import/${target}
    RUNTIME_OUTPUT_DIRECTORY ${folder} LINK_DEPENDS ${map})
endfunction()

file(GLOB emv_ker_sources CONFIGURE_DEPENDS ${src}/libs/emv_ker/*.cpp ${src}/libs/emv_ker/win32/*.cpp)
list(FILTER emv_ker_sources EXCLUDE REGEX "_posix\\.cpp$")
add_library(emv_ker_objects OBJECT ${emv_ker_sources})
target_link_libraries(emv_ker_objects PUBLIC emvcore)
# localtime_r and the other POSIX thread-safe time functions of mingw-w64.
target_compile_definitions(emv_ker_objects PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
emv_dll(emv_ker emv_ker ${EMV_BENCH_DIR} ${src}/libs/emv_ker/exports.map emv_ker_objects)

file(GLOB smartcard_sources CONFIGURE_DEPENDS ${src}/libs/smartcard/*.cpp)
add_library(smartcard_objects OBJECT ${smartcard_sources})
target_link_libraries(smartcard_objects PUBLIC emvcard emvpcsc)
emv_dll(SmartCard SmartCard ${EMV_BENCH_DIR} ${src}/libs/smartcard/exports.map smartcard_objects)

# ---- The bench ----------------------------------------------------------------------

foreach(f reader.txt reader-com.txt demo.script)
  configure_file(${src}/app/bench/${f} ${EMV_BENCH_DIR}/${f} COPYONLY)
endforeach()
configure_file(${src}/libs/emv_ker/test_ttype14.cfg ${EMV_BENCH_DIR}/test_ttype14.cfg COPYONLY)
file(GLOB card_profiles CONFIGURE_DEPENDS ${src}/libs/card/profiles/*.json)
foreach(profile ${card_profiles})
  get_filename_component(profile_name ${profile} NAME)
  configure_file(${profile} ${EMV_BENCH_DIR}/profiles/${profile_name} COPYONLY)
endforeach()

# ---- Tests under Wine (scripts/test-windows.sh) ---------------------------------------

# The kernel DLL lacking one export, built from the same objects.
set(EMV_VARIANTS_DIR ${CMAKE_BINARY_DIR}/variants)
emv_dll(emv_ker_no_SetCardData emv_ker ${EMV_VARIANTS_DIR}/no_emv_kernelSetCardData
  ${src}/libs/emv_ker/exports.map emv_ker_objects emv_kernelSetCardData)

# A kernel that computes after the PIN (tests/testlibs/slow_pin_kernel.cpp):
# every call passed on to the bench's kernel, which the test puts beside it
# as emv_ker_inner.dll.
add_library(slow_pin_kernel_objects OBJECT ${src}/tests/testlibs/slow_pin_kernel.cpp
  ${src}/tests/testlibs/win32/inner_library.cpp)
target_include_directories(slow_pin_kernel_objects PRIVATE ${src})
emv_dll(emv_ker_slow_pin emv_ker ${EMV_VARIANTS_DIR}/slow_pin ${src}/libs/emv_ker/exports.map slow_pin_kernel_objects)

# The test driver reads operator scripts with the headless backend's parser
# and waits as its waits do.
add_executable(emv-wine-driver ${src}/tests/win32/wine_driver.cpp
  ${src}/platform/headless/script.cpp ${src}/platform/headless/logged_text.cpp
  ${src}/platform/dialogs/control_names.cpp ${src}/platform/dialogs/text_utils.cpp)
target_include_directories(emv-wine-driver BEFORE PRIVATE ${src}/platform/win32/include ${src})
target_compile_definitions(emv-wine-driver PRIVATE NOMINMAX)
set_target_properties(emv-wine-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The compiled dialog templates against their table.
add_executable(emv-template-check ${src}/tests/win32/template_check.cpp)
target_include_directories(emv-template-check PRIVATE ${src})
set_target_properties(emv-template-check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

include(${CMAKE_CURRENT_LIST_DIR}/windows-battery.cmake)

# ---- Package: the bench as a zip ------------------------------------------------------

install(DIRECTORY ${EMV_BENCH_DIR}/ DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME emv-console)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_FILE_NAME emv-console-win32)
include(CPack)
