# Shared compile settings of every target of the project.
add_library(vornic_warnings INTERFACE)
target_compile_options(vornic_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# VORNIC_WERROR (OFF by default): every warning in the project's own code
# fails the build. The trees CI builds turn it on (scripts/suites.sh,
# fuzz/run.sh), so a warning never lands; a user's build leaves it off, so
# that a newer compiler's new warning never stops it. Headers of other
# projects come from system folders and report nothing; the code protoc
# generates is built without it and included as a system header
# (src/Protocol/PB/CMakeLists.txt, bench/CMakeLists.txt).
if(VORNIC_WERROR)
  target_compile_options(vornic_warnings INTERFACE -Werror)
endif()

# VORNIC_SANITIZE_MODE: "none", "address" (AddressSanitizer with
# UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer), from
# VORNIC_SANITIZE (ON is "address"). VORNIC_SANITIZE_FLAGS: the flags a
# program built outside this tree (the packaging test's host) needs to load
# our libraries.
string(TOLOWER "${VORNIC_SANITIZE}" vornic_sanitize_value)
if(vornic_sanitize_value STREQUAL "thread")
  set(VORNIC_SANITIZE_MODE thread)
  set(VORNIC_SANITIZE_FLAGS -fsanitize=thread)
elseif(vornic_sanitize_value STREQUAL "address")
  set(VORNIC_SANITIZE_MODE address)
  set(VORNIC_SANITIZE_FLAGS -fsanitize=address,undefined)
elseif(vornic_sanitize_value MATCHES "^(on|yes|true|y|1)$")
  set(VORNIC_SANITIZE_MODE address)
  set(VORNIC_SANITIZE_FLAGS -fsanitize=address,undefined)
elseif(vornic_sanitize_value MATCHES "^(off|no|false|n|0|)$")
  set(VORNIC_SANITIZE_MODE none)
  set(VORNIC_SANITIZE_FLAGS "")
else()
  message(FATAL_ERROR "VORNIC_SANITIZE=${VORNIC_SANITIZE}: use OFF, ON (= address), address or thread")
endif()
if(VORNIC_FUZZ AND VORNIC_SANITIZE_MODE STREQUAL "thread")
  message(FATAL_ERROR "The fuzz targets build with AddressSanitizer; VORNIC_SANITIZE=thread cannot join them")
endif()

# The lock-annotation analysis tree: clang checks every source of the
# library, platform/, tools/ and examples/ with -Wthread-safety as an error
# (win32/ThreadAnnotations.h) and stops after the checks (-fsyntax-only):
# nothing is generated, linked or run, each library and program is an empty
# file that only keeps the build's order. The generated messages are not
# compiled at all (src/Protocol/PB/CMakeLists.txt).
if(VORNIC_THREAD_SAFETY_ANALYSIS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORNIC_THREAD_SAFETY_ANALYSIS needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(VORNIC_TESTS OR VORNIC_BENCH OR VORNIC_FUZZ OR NOT VORNIC_SANITIZE_MODE STREQUAL "none")
    message(FATAL_ERROR "VORNIC_THREAD_SAFETY_ANALYSIS builds nothing that runs: "
      "set VORNIC_TESTS, VORNIC_BENCH and VORNIC_FUZZ OFF and no VORNIC_SANITIZE")
  endif()
  add_compile_options(-fsyntax-only)
  target_compile_options(vornic_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
  foreach(lang C CXX)
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
    set(CMAKE_${lang}_LINK_EXECUTABLE "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_CREATE "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "\"${CMAKE_COMMAND}\" -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
  endforeach()
endif()

add_library(vornic_sanitize INTERFACE)
# Sanitizer builds are for checking, not shipping: -O1 keeps the checks sharp
# (the level the sanitizers are designed around) and line tables are all their
# reports need. Both halve the compile time of the large generated sources.
set(VORNIC_CHECK_BUILD_FLAGS -O1 -g1)
if(VORNIC_FUZZ)
  # Every library is instrumented for the fuzzer's coverage; the fuzz targets
  # themselves link the fuzzer's driver (fuzz/CMakeLists.txt).
  target_compile_options(vornic_sanitize INTERFACE
    ${VORNIC_CHECK_BUILD_FLAGS}
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vornic_sanitize INTERFACE -fsanitize=address,undefined)
elseif(VORNIC_SANITIZE_MODE STREQUAL "address")
  target_compile_options(vornic_sanitize INTERFACE ${VORNIC_CHECK_BUILD_FLAGS}
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vornic_sanitize INTERFACE -fsanitize=address,undefined)
elseif(VORNIC_SANITIZE_MODE STREQUAL "thread")
  # Every library, tool and test of ours is instrumented, so that the runtime
  # sees each access of our code and each lock it takes; third-party
  # libraries are not, and only their own internals may be suppressed
  # (tests/tsan.supp).
  target_compile_options(vornic_sanitize INTERFACE ${VORNIC_CHECK_BUILD_FLAGS}
    -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vornic_sanitize INTERFACE -fsanitize=thread)
endif()

# Applies the project's settings to a target.
function(vornic_target_defaults target)
  target_link_libraries(${target} PRIVATE vornic_warnings vornic_sanitize)
endfunction()
