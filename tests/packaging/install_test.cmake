# Installs the build tree into a fresh prefix, checks the layout, the
# versioned soname and the pkg-config file, then builds a tiny host against
# the prefix with find_package(vornic) and runs it.
#
# -D SOURCE_DIR, BUILD_DIR, WORK_DIR, HOST_SOURCE_DIR, GENERATOR, CXX_COMPILER,
#    SANITIZE_FLAGS, PKG_CONFIG, LIBDIR and INCLUDEDIR (relative to the prefix)
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout: one library folder, the headers, the package files.
set(libdir ${prefix}/${LIBDIR})
foreach(file
    ${libdir}/libvornic.so ${libdir}/libvornic.so.1 ${libdir}/libCommon.so ${libdir}/libwin32.so
    ${libdir}/libvornic_pb.so ${libdir}/libLiveDataChnl.so ${libdir}/libCamCapture.so
    ${prefix}/${INCLUDEDIR}/vornic/LiveEngine.h ${prefix}/${INCLUDEDIR}/vornic/Records.h
    ${libdir}/cmake/vornic/vornicConfig.cmake ${libdir}/pkgconfig/vornic.pc)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# No build-machine path inside an installed library: neither the source tree
# (debug information, __FILE__) nor the build tree (its run path is $ORIGIN
# once installed). Sanitizers record paths that no prefix map reaches (the
# debug information of their module constructors, lambda names in clang's
# type checks), so the check runs in builds without them, which are what a
# packager installs.
if(SANITIZE_FLAGS STREQUAL "")
  file(GLOB installed_libraries ${libdir}/*.so)
  foreach(lib ${installed_libraries})
    run(strings -a ${lib})
    foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
      string(FIND "${RUN_OUTPUT}" "${tree}" at)
      if(NOT at EQUAL -1)
        string(SUBSTRING "${RUN_OUTPUT}" ${at} 200 around)
        message(FATAL_ERROR "${lib} holds the build machine's path ${tree}: ${around}")
      endif()
    endforeach()
  endforeach()
endif()

# The soname is versioned.
run(readelf -d ${libdir}/libvornic.so)
if(NOT RUN_OUTPUT MATCHES "SONAME\\) *Library soname: \\[libvornic\\.so\\.1\\]")
  message(FATAL_ERROR "libvornic.so has no versioned soname:\n${RUN_OUTPUT}")
endif()

# pkg-config finds the installed tree from the file's own place.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs vornic)
file(REAL_PATH ${prefix}/${INCLUDEDIR} real_include)
if(NOT RUN_OUTPUT MATCHES "-lvornic" OR NOT RUN_OUTPUT MATCHES "-lpng16" OR NOT RUN_OUTPUT MATCHES "-I[^ ]+")
  message(FATAL_ERROR "pkg-config gives: ${RUN_OUTPUT}")
endif()
run(${PKG_CONFIG} --variable=includedir vornic)
string(STRIP "${RUN_OUTPUT}" pc_include)
file(REAL_PATH ${pc_include} pc_include)
if(NOT pc_include STREQUAL real_include)
  message(FATAL_ERROR "pkg-config include folder ${pc_include}, installed ${real_include}")
endif()

# A host against the installed tree: configure, build, run.
file(COPY ${HOST_SOURCE_DIR}/tiny_host.cpp DESTINATION ${WORK_DIR}/host-src)
configure_file(${HOST_SOURCE_DIR}/host-project.cmake ${WORK_DIR}/host-src/CMakeLists.txt COPYONLY)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/host-src -B ${WORK_DIR}/host -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
# The tiny host never pumps the library's queue, so the media engine's start
# and stop reports are still queued when it exits: no leak check for it.
run(${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${WORK_DIR}/host/tiny_host)
if(NOT RUN_OUTPUT MATCHES "cameras: [1-9]")
  message(FATAL_ERROR "the tiny host found no camera (the test-pattern camera is always listed): ${RUN_OUTPUT}")
endif()
# Linked through the library's package alone, the host finds the libpng API.
if(NOT RUN_OUTPUT MATCHES "libpng: 1\\.6\\.")
  message(FATAL_ERROR "the tiny host did not reach libpng 1.6: ${RUN_OUTPUT}")
endif()
message(STATUS "tiny host: ${RUN_OUTPUT}")
