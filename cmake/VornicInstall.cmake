# What `cmake --install` puts in place: the way hosts consume a library on
# Linux, with nothing under a generic name in the shared library folder.
#   <libdir>/libvornic.so, libvornic.so.<major> and libvornic.so.<version>:
#     links only (the development link, the soname link, and the name the
#     CMake package gives), ending at the real file in the private folder;
#   <libdir>/vornic/, the private folder: the real libvornic.so.<version>,
#     the libraries it links (base library, Win32 layer, generated messages)
#     and those it loads at run time from its own folder (data channel, media
#     engine, camera capture). "The library's folder" is the folder of the
#     real file (the Win32 layer resolves links), so the library finds them
#     there, and reads its settings file "ViridOdev.ini" there;
#   <includedir>/vornic/ the public headers;
#   <libdir>/cmake/vornic/ the CMake package: find_package(vornic) gives the
#     imported target vornic::vornic;
#   <libdir>/pkgconfig/vornic.pc for pkg-config.
# Run paths: every library of the private folder finds its neighbours with
# $ORIGIN. The loader takes $ORIGIN from the name it opened, not from the
# file a link ends at: a host that found libvornic.so.<major> in <libdir>
# gives <libdir>. So libvornic.so carries $ORIGIN/vornic, then $ORIGIN (for
# a process that opens the real file by its own path); <libdir> itself is
# never searched for the private libraries first.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNIC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vornic)
set(VORNIC_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/vornic)

set_target_properties(vornic PROPERTIES INSTALL_RPATH "\$ORIGIN/vornic:\$ORIGIN")
install(TARGETS vornic EXPORT vornicTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The real file moves to the private folder and its name in <libdir> becomes
# a link to it. Installing again over the same prefix finds the link in
# place (the file was refreshed through it) and leaves it.
set(vornic_move_code [=[
  set(vornic_libdir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@")
  set(vornic_real "$<TARGET_FILE_NAME:vornic>")
  if(NOT IS_SYMLINK "${vornic_libdir}/${vornic_real}")
    message(STATUS "Moving: ${vornic_libdir}/${vornic_real} to ${vornic_libdir}/vornic/")
    file(MAKE_DIRECTORY "${vornic_libdir}/vornic")
    file(RENAME "${vornic_libdir}/${vornic_real}" "${vornic_libdir}/vornic/${vornic_real}")
    file(CREATE_LINK "vornic/${vornic_real}" "${vornic_libdir}/${vornic_real}" SYMBOLIC)
  endif()
  # The manifest names files without DESTDIR, as CMake's own entries do.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
    "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@/vornic/${vornic_real}")
]=])
string(CONFIGURE "${vornic_move_code}" vornic_move_code @ONLY)
install(CODE "${vornic_move_code}")

# Linked by libvornic.so, or loaded by it from its folder. A stand-in that
# this tree does not build is simply not installed (the library then runs
# without that feature, as it does when the file is missing).
set(VORNIC_PRIVATE_LIBRARIES Common win32 vornic_pb LiveDataChnl MediaEngine CamCapture)
foreach(lib ${VORNIC_PRIVATE_LIBRARIES})
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION ${VORNIC_INSTALL_PRIVATE_DIR})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vornic
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT vornicTargets NAMESPACE vornic:: DESTINATION ${VORNIC_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vornicConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vornicConfig.cmake
  INSTALL_DESTINATION ${VORNIC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vornicConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vornicConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vornicConfigVersion.cmake
  DESTINATION ${VORNIC_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix of the install itself (the one
# `cmake --install --prefix` gives), made absolute and normalised when it is
# written, so that the folders it hands a host (and the run path a host bakes
# from `--variable=libdir`) are plain paths: no "..", no "//". A tree moved
# after installing needs its prefix line set anew (pkg-config's
# --define-prefix would also move the prefix of libpng, which it requires).
set(VORNIC_PC_PREFIX "@VORNIC_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vornic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vornic.pc.in @ONLY)
set(vornic_pc_code [=[
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE VORNIC_PC_PREFIX)
  string(REGEX REPLACE "/+$" "" VORNIC_PC_PREFIX "${VORNIC_PC_PREFIX}")
  set(vornic_pc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@/pkgconfig/vornic.pc")
  message(STATUS "Installing: ${vornic_pc}")
  configure_file("@CMAKE_CURRENT_BINARY_DIR@/vornic.pc.in" "${vornic_pc}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@/pkgconfig/vornic.pc")
]=])
string(CONFIGURE "${vornic_pc_code}" vornic_pc_code @ONLY)
install(CODE "${vornic_pc_code}")
