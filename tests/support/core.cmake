# The tests' own fixtures that need no GoogleTest (temporary folder, program
# folder; the header-only ones such as the silent receiver, the do-nothing
# host and media engine, the enter-room block need nothing built), for the
# tests and the benchmarks alike: built once, whichever of the two is on.
add_library(vornic_support_core STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_folder.cpp)
target_include_directories(vornic_support_core PUBLIC ${PROJECT_SOURCE_DIR}/tests)
vornic_target_defaults(vornic_support_core)
