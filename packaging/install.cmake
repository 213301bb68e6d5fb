# Install layout and the Debian package.
#   <prefix>/lib/emv-console/    the console and both stand-in libraries side
#                                by side: the console looks for its libraries
#                                next to itself first
#   <prefix>/share/emv-console/bench/   the default bench files, copied into
#                                a bench directory by the wrapper
#   <prefix>/bin/emv-console     the wrapper
#   <prefix>/bin/emv-conformance the card battery's runner, with the battery in
#                                <prefix>/share/emv-console/battery/
#   <prefix>/include/emv-console/ the two library contracts, with
#   <prefix>/share/pkgconfig/emv-console.pc, for those who write a library
include(GNUInstallDirs)

set(EMV_INSTALL_LIBDIR lib/emv-console)
set(EMV_INSTALL_BENCHDIR ${CMAKE_INSTALL_DATADIR}/emv-console/bench)

foreach(target emv-console SmartCard emv_ker)
  if(TARGET ${target})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${EMV_INSTALL_LIBDIR}
      LIBRARY DESTINATION ${EMV_INSTALL_LIBDIR})
  endif()
endforeach()
# The virtual card for a PC/SC slot and the battery's runner are run by
# hand, so they go on the PATH; the runner finds the console, the bench files
# and the battery from there.
foreach(target emv-vcard emv-conformance)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET battery)
  install(DIRECTORY ${EMV_BENCH_DIR}/battery/ DESTINATION ${CMAKE_INSTALL_DATADIR}/emv-console/battery)
endif()

install(FILES
    ${PROJECT_SOURCE_DIR}/app/bench/reader.txt
    ${PROJECT_SOURCE_DIR}/app/bench/reader-com.txt
    ${PROJECT_SOURCE_DIR}/app/bench/demo.script
    ${PROJECT_SOURCE_DIR}/libs/emv_ker/test_ttype14.cfg
  DESTINATION ${EMV_INSTALL_BENCHDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/libs/card/profiles/
  DESTINATION ${EMV_INSTALL_BENCHDIR}/profiles
  FILES_MATCHING PATTERN "*.json")

install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/emv-console.sh
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME emv-console)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/emv-console.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

install(FILES ${PROJECT_SOURCE_DIR}/binding/emv_ker_api.h ${PROJECT_SOURCE_DIR}/binding/smartcard_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/emv-console)

# ---- Debian package (cpack -G DEB) -------------------------------------------
set(CPACK_PACKAGE_NAME emv-console)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR "emv-console developers")
set(CPACK_PACKAGE_CONTACT "emv-console developers <emv-console@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EMV kernel test console with a virtual card and a stand-in kernel")
set(CPACK_PACKAGE_DESCRIPTION
  "A test console that drives an EMV kernel library and a card-reader library
through whole card transactions. Ships stand-in libraries with a virtual
card, so that it runs without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_STRIP_FILES ON)
# The dialogs' metrics are taken with the Liberation fonts. Qt's xcb and
# offscreen platform plugins ship in libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
# Real readers are reached through the PC/SC service when it is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpcsclite1, pcscd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "vsmartcard-vpcd, pcsc-tools")
find_program(EMV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(EMV_DPKG_SHLIBDEPS)
  # Versioned dependencies on Qt 6, libssl3 and the C and C++ runtimes (and
  # the sanitizers' runtimes of such a build), read from the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6, libqt6gui6, libqt6core6, libssl3, ")
endif()
# Found from its own place (pcfiledir), so the package and any --prefix agree.
configure_file(${CMAKE_CURRENT_LIST_DIR}/emv-console.pc.in ${CMAKE_BINARY_DIR}/emv-console.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/emv-console.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)
include(CPack)
