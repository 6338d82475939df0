# What `cmake --install` gives a host besides the library: orvaneplayer.pc for pkg-config and a
# CMake package, find_package(orvaneplayer), with the imported target orvaneplayer::orvaneplayer.
# On Linux both carry the platform stand-in's Direct3D 11 headers and library, which a host needs
# for its own device and shared texture (on Windows the host takes the real ones).
include(CMakePackageConfigHelpers)

if(NOT TARGET orvaneplayer)
  return()
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/include/orvaneplayer.h _ov_version_string
  REGEX "^#define ORVANEPLAYER_VERSION_STRING \"${PROJECT_VERSION}\"$")
if(NOT _ov_version_string)
  message(FATAL_ERROR "include/orvaneplayer.h: ORVANEPLAYER_VERSION_STRING is not \"${PROJECT_VERSION}\"")
endif()

set(OV_CMAKE_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvaneplayer)
set(OV_PLATFORM_HEADERS_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/orvaneplayer/platform)

# pkg-config: paths relative to the .pc file's own directory, so that a moved install works.
ov_install_full_dir(_ov_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OV_PC_PREFIX_FROM_PCFILEDIR ${_ov_pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OV_PC_PREFIX_FROM_PCFILEDIR "${OV_PC_PREFIX_FROM_PCFILEDIR}")
file(RELATIVE_PATH OV_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${_ov_libdir})
ov_install_full_dir(_ov_includedir ${CMAKE_INSTALL_INCLUDEDIR})
file(RELATIVE_PATH OV_PC_PLUGINDIR ${CMAKE_INSTALL_PREFIX} ${_ov_plugin_dir})
file(RELATIVE_PATH OV_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${_ov_includedir})
set(OV_PC_PLATFORM_CFLAGS "")
set(OV_PC_PLATFORM_LIBS "")
if(TARGET d3d11 AND NOT WIN32)
  set(OV_PC_PLATFORM_CFLAGS " -I\${includedir}/orvaneplayer/platform")
  set(OV_PC_PLATFORM_LIBS " -ld3d11")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvaneplayer.pc.in ${PROJECT_BINARY_DIR}/orvaneplayer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvaneplayer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package.
install(EXPORT orvaneplayerTargets NAMESPACE orvaneplayer:: DESTINATION ${OV_CMAKE_PACKAGE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvaneplayerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvaneplayerConfig.cmake
  INSTALL_DESTINATION ${OV_CMAKE_PACKAGE_INSTALL_DIR}
  PATH_VARS OV_LIBRARY_FILE_INSTALL_DIR GST_PLUGIN_INSTALL_DIR OV_COMPANION_DATA_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvaneplayerConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvaneplayerConfig.cmake ${PROJECT_BINARY_DIR}/orvaneplayerConfigVersion.cmake
  DESTINATION ${OV_CMAKE_PACKAGE_INSTALL_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvaneplayer)
