# The tests' own fixtures that need no GoogleTest (temporary folder, program
# folder, removal of a namespace's leftovers; the header-only ones such as the
# silent receiver, the do-nothing host and media engine, the enter-room block
# need nothing built), for the tests, the benchmarks and the fuzz targets
# alike: built once, whichever of them is on.
add_library(vornic_support_core STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_folder.cpp ${CMAKE_CURRENT_LIST_DIR}/namespace_cleanup.cpp)
target_include_directories(vornic_support_core PUBLIC ${PROJECT_SOURCE_DIR}/tests)
# The namespace's names, by the platform's own naming of them.
target_include_directories(vornic_support_core PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/src
  ${PROJECT_SOURCE_DIR}/platform/win32/include)
vornic_target_defaults(vornic_support_core)

# What CTest gives every program it runs, test or benchmark: sockets and
# shared memory in a namespace named after the program and its build tree, so
# that two trees (a sanitizer suite beside another, two checkouts) can run the
# same program at once without meeting; and, for a library log that nothing
# sends elsewhere, a state folder of the build tree's, one per program, never
# the home of the user who runs the suite.
string(MD5 VORNIC_TREE_TAG "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${VORNIC_TREE_TAG}" 0 8 VORNIC_TREE_TAG)
set(VORNIC_TEST_STATE_DIR "${CMAKE_BINARY_DIR}/test-state")
