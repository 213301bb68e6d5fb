# The runner's sources: the common part, and each target's own (process
# start, how the console is driven, the PC/SC slot, the Wine mode).
set(conformance_common_sources battery_table.cpp case_filter.cpp evidence.cpp verdict.cpp junit.cpp case_run.cpp)
set(conformance_posix_sources process_posix.cpp launch_posix.cpp pcsc_slot_posix.cpp wine_mode_posix.cpp)
set(conformance_win32_sources process_win32.cpp launch_win32.cpp pcsc_slot_win32.cpp wine_mode_win32.cpp)
list(TRANSFORM conformance_common_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM conformance_posix_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM conformance_win32_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
