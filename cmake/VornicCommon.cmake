# Shared compile settings of every target of the project.
add_library(vornic_warnings INTERFACE)
target_compile_options(vornic_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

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
elseif(VORNIC_SANITIZE)
  target_compile_options(vornic_sanitize INTERFACE ${VORNIC_CHECK_BUILD_FLAGS}
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vornic_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# Applies the project's settings to a target.
function(vornic_target_defaults target)
  target_link_libraries(${target} PRIVATE vornic_warnings vornic_sanitize)
endfunction()
