# What `cmake --install` puts in place, the way hosts consume a library on
# Linux:
#   <libdir>/libvornic.so.<version>, its soname link libvornic.so.<major> and
#     the development link libvornic.so;
#   beside it, in the same folder, the libraries it links (base library,
#     Win32 layer, generated messages) and those it loads at run time from
#     its own folder (data channel, media engine, camera capture), so that
#     "the library's folder" holds everything it needs;
#   <includedir>/vornic/ the public headers;
#   <libdir>/cmake/vornic/ the CMake package: find_package(vornic) gives the
#     imported target vornic::vornic;
#   <libdir>/pkgconfig/vornic.pc for pkg-config.
# Every library carries the run path $ORIGIN, so the folder can be moved as
# a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNIC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vornic)

install(TARGETS vornic EXPORT vornicTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Linked by libvornic.so, or loaded by it from its folder. A stand-in that
# this tree does not build is simply not installed (the library then runs
# without that feature, as it does when the file is missing).
set(VORNIC_BESIDE_LIBRARIES Common win32 vornic_pb LiveDataChnl MediaEngine CamCapture)
foreach(lib ${VORNIC_BESIDE_LIBRARIES})
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

# The pkg-config file finds the prefix from its own place, so it stays right
# for `cmake --install --prefix` and for a moved tree.
file(RELATIVE_PATH VORNIC_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(VORNIC_PC_PREFIX "\${pcfiledir}/${VORNIC_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vornic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vornic.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vornic.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
