# Installs the build tree into a fresh prefix and checks what a packager and
# a host see there: the layout (nothing but libvornic.so and its links in
# <libdir>; the real file, the libraries it links and the stand-ins in the
# private folder <libdir>/vornic), the run paths, the versioned soname, the
# exports of every installed library, the pkg-config file; then builds the
# tiny host against the prefix both ways (CMake's find_package and
# pkg-config with the README's command) and runs each, and builds the
# README's minimal host from examples/CMakeLists.txt against the prefix.
#
# -D SOURCE_DIR, BUILD_DIR, WORK_DIR, HOST_SOURCE_DIR, GENERATOR, CXX_COMPILER,
#    SANITIZE_FLAGS, PKG_CONFIG, LIBDIR and INCLUDEDIR (relative to the prefix),
#    EXPORTS_TEST (the exports test program)
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
  set(RUN_ERROR "${err}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(libdir ${prefix}/${LIBDIR})
set(private ${libdir}/vornic)

# The headers and the package files.
foreach(file
    ${prefix}/${INCLUDEDIR}/vornic/LiveEngine.h ${prefix}/${INCLUDEDIR}/vornic/Records.h
    ${libdir}/cmake/vornic/vornicConfig.cmake ${libdir}/pkgconfig/vornic.pc)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# <libdir> holds the public library's names, each a link, and the package
# folders; no other library (a generic name such as libCommon.so there would
# clash with another package's).
file(GLOB entries RELATIVE ${libdir} ${libdir}/*)
foreach(entry ${entries})
  if(entry MATCHES "^(cmake|pkgconfig|vornic)$" AND IS_DIRECTORY ${libdir}/${entry})
    continue()
  endif()
  if(NOT entry MATCHES "^libvornic\\.so(\\.[0-9]+)*$" OR NOT IS_SYMLINK ${libdir}/${entry})
    message(FATAL_ERROR "${libdir} holds ${entry}: only links named libvornic.so* belong there")
  endif()
  file(REAL_PATH ${libdir}/${entry} real)
  file(REAL_PATH ${private} real_private)
  get_filename_component(real_folder ${real} DIRECTORY)
  if(NOT real_folder STREQUAL real_private)
    message(FATAL_ERROR "${libdir}/${entry} ends at ${real}, not in ${private}")
  endif()
endforeach()
foreach(name libvornic.so libvornic.so.1)
  if(NOT IS_SYMLINK ${libdir}/${name})
    message(FATAL_ERROR "not installed: the link ${libdir}/${name}")
  endif()
endforeach()

# The private folder: the real libvornic.so.<version>, the libraries it
# links and the stand-ins it loads, all files, none of them a link.
file(REAL_PATH ${libdir}/libvornic.so real_library)
foreach(file ${real_library} ${private}/libCommon.so ${private}/libwin32.so ${private}/libvornic_pb.so
    ${private}/libLiveDataChnl.so ${private}/libCamCapture.so)
  if(NOT EXISTS ${file} OR IS_SYMLINK ${file})
    message(FATAL_ERROR "not installed as a file: ${file}")
  endif()
endforeach()

# No build-machine path inside an installed library: neither the source tree
# (debug information, __FILE__) nor the build tree (its run path is $ORIGIN
# once installed). Sanitizers record paths that no prefix map reaches (the
# debug information of their module constructors, lambda names in clang's
# type checks), so the check runs in builds without them, which are what a
# packager installs.
if(SANITIZE_FLAGS STREQUAL "")
  file(GLOB installed_libraries ${private}/*.so*)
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

# The soname is versioned. The loader takes $ORIGIN from the name it opened:
# for a host that found libvornic.so.1 in <libdir>, that is <libdir>, so the
# library looks in $ORIGIN/vornic before $ORIGIN (the real file's folder,
# when a process opens it there). The private libraries find each other
# beside themselves.
run(readelf -d ${libdir}/libvornic.so)
if(NOT RUN_OUTPUT MATCHES "SONAME\\) *Library soname: \\[libvornic\\.so\\.1\\]")
  message(FATAL_ERROR "libvornic.so has no versioned soname:\n${RUN_OUTPUT}")
endif()
if(NOT RUN_OUTPUT MATCHES "RUNPATH\\) *Library runpath: \\[\\$ORIGIN/vornic:\\$ORIGIN\\]")
  message(FATAL_ERROR "libvornic.so's run path is not $ORIGIN/vornic:$ORIGIN:\n${RUN_OUTPUT}")
endif()
run(readelf -d ${private}/libCommon.so)
if(NOT RUN_OUTPUT MATCHES "RUNPATH\\) *Library runpath: \\[\\$ORIGIN\\]")
  message(FATAL_ERROR "libCommon.so's run path is not $ORIGIN:\n${RUN_OUTPUT}")
endif()

# Every installed library exports exactly its declared entry points, and the
# private folder holds no library without a declared list.
run(${CMAKE_COMMAND} -E env VORNIC_EXPORTS_FOLDER=${private} ASAN_OPTIONS=detect_leaks=0 ${EXPORTS_TEST})

# pkg-config finds the installed tree, and the folders it gives are plain
# paths: a host bakes libdir into its run path as given.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs vornic)
set(pc_flags "${RUN_OUTPUT}")
if(NOT pc_flags MATCHES "-lvornic" OR NOT pc_flags MATCHES "-lpng16" OR NOT pc_flags MATCHES "-I[^ ]+")
  message(FATAL_ERROR "pkg-config gives: ${pc_flags}")
endif()
if(pc_flags MATCHES "/\\.\\.?/|//")
  message(FATAL_ERROR "pkg-config gives folders that are not normalised: ${pc_flags}")
endif()
run(${PKG_CONFIG} --variable=libdir vornic)
string(STRIP "${RUN_OUTPUT}" pc_libdir)
run(${PKG_CONFIG} --variable=includedir vornic)
string(STRIP "${RUN_OUTPUT}" pc_includedir)
if(NOT pc_libdir STREQUAL libdir OR NOT pc_includedir STREQUAL "${prefix}/${INCLUDEDIR}")
  message(FATAL_ERROR "pkg-config gives libdir ${pc_libdir} and includedir ${pc_includedir}, "
    "installed ${libdir} and ${prefix}/${INCLUDEDIR}")
endif()

# The library's own settings file is read in its folder, the private one:
# with the debug log enabled there, the host's standard error carries the
# log.
file(WRITE ${private}/ViridOdev.ini "[EnableLog]\nEnable=1\n")

# Runs a built host and checks what it found: the capture library loaded
# from the library's folder lists the test-pattern camera, libpng came
# through the library, and the settings beside the real file were read.
function(check_host program)
  # The tiny host never pumps the library's queue, so the media engine's
  # start and stop reports are still queued when it exits: no leak check.
  run(${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${program})
  if(NOT RUN_OUTPUT MATCHES "cameras: [1-9]")
    message(FATAL_ERROR "${program} found no camera (the test-pattern camera is always listed): ${RUN_OUTPUT}")
  endif()
  if(NOT RUN_OUTPUT MATCHES "libpng: 1\\.6\\.")
    message(FATAL_ERROR "${program} did not reach libpng 1.6: ${RUN_OUTPUT}")
  endif()
  if(NOT RUN_ERROR MATCHES "\\[Grevan\\]")
    message(FATAL_ERROR "${program}: no debug log, the settings in ${private} were not read:\n${RUN_ERROR}")
  endif()
  message(STATUS "${program}: ${RUN_OUTPUT}")
endfunction()

# A host built with CMake: configure, build, run.
file(COPY ${HOST_SOURCE_DIR}/tiny_host.cpp DESTINATION ${WORK_DIR}/host-src)
configure_file(${HOST_SOURCE_DIR}/host-project.cmake ${WORK_DIR}/host-src/CMakeLists.txt COPYONLY)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/host-src -B ${WORK_DIR}/host -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
check_host(${WORK_DIR}/host/tiny_host)

# A host built with pkg-config, by the README's command: its run path is
# <libdir> as pkg-config gives it.
separate_arguments(pc_args UNIX_COMMAND "${pc_flags}")
separate_arguments(sanitize_args UNIX_COMMAND "${SANITIZE_FLAGS}")
run(${CXX_COMPILER} -std=c++17 ${sanitize_args} ${WORK_DIR}/host-src/tiny_host.cpp ${pc_args}
  -Wl,-rpath,${pc_libdir} -o ${WORK_DIR}/tiny_host_pc)
run(readelf -d ${WORK_DIR}/tiny_host_pc)
string(FIND "${RUN_OUTPUT}" "path: [${libdir}]" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the pkg-config host's run path is not ${libdir}:\n${RUN_OUTPUT}")
endif()
check_host(${WORK_DIR}/tiny_host_pc)

# The README's minimal host builds against the installed tree from its own
# CMakeLists.txt, as it stands in the source tree (its run needs a proxy
# server: tests/examples runs the tree's build).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/example -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
if(NOT EXISTS ${WORK_DIR}/example/minimal_host)
  message(FATAL_ERROR "the example's own build made no minimal_host in ${WORK_DIR}/example")
endif()

# The hosts' socket folder in the test's inter-process namespace goes with
# the test: "ns+<namespace>" in the user's private folder, the name kept as
# it is when it is short and plain (platform/win32/src/Ipc.h).
if("$ENV{VORNIC_TEST_NAMESPACE}" MATCHES "^[A-Za-z0-9_.-]+$" AND NOT "$ENV{VORNIC_TEST_NAMESPACE}" MATCHES "^.{33}")
  if("$ENV{XDG_RUNTIME_DIR}" MATCHES "^/")
    set(user_folder "$ENV{XDG_RUNTIME_DIR}/vornic")
  else()
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(user_folder "/tmp/vornic-${uid}")
  endif()
  file(REMOVE_RECURSE "${user_folder}/ns+$ENV{VORNIC_TEST_NAMESPACE}")
endif()
