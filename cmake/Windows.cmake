# The Windows build (WIN32): the real Direct3D 11, DXGI and GStreamer Direct3D 11 library in place
# of platform/'s stand-in. Included from the top CMakeLists.txt before its subdirectories.
#
# Cross-compiling from Linux: cmake/toolchains/x86_64-w64-mingw32.cmake (scripts/windows-build.sh).
# On Windows itself: pkg-config must find GStreamer's .pc files (gstreamer-d3d11-1.0 included).

# The library, the companion plug-in, the Windows check programs and the tools a developer runs
# first (the sensor simulator and the host player; the RTSP test server needs gst-rtsp-server):
# the other tests and the benchmarks run on the stand-in. (NOMINMAX, WIN32_LEAN_AND_MEAN and
# MSVC's conforming flags are set for every platform in the top CMakeLists.txt.)
set(OV_SUBDIRECTORIES src companion tests/windows tests/conformance)
if(OV_BUILD_TOOLS)
  list(APPEND OV_SUBDIRECTORIES tools/host-device tools/sensor-simulator tools/host-player)
endif()

# GStreamer's Direct3D 11 library and Direct3D 11 under the names the stand-in's targets have,
# so that src/ and companion/ link the same names on both.
pkg_check_modules(OV_GST_D3D11 REQUIRED IMPORTED_TARGET gstreamer-d3d11-1.0>=1.22)
add_library(gstd3d11 INTERFACE IMPORTED GLOBAL)
target_link_libraries(gstd3d11 INTERFACE PkgConfig::OV_GST_D3D11)
# Its headers are unstable API and refuse to compile without this.
target_compile_definitions(gstd3d11 INTERFACE GST_USE_UNSTABLE_API)
add_library(d3d11 INTERFACE IMPORTED GLOBAL)
set_target_properties(d3d11 PROPERTIES IMPORTED_LIBNAME d3d11)
target_link_libraries(d3d11 INTERFACE dxgi)

# A cross build cannot run the data-file generators it builds (alarm.png, default-layout.json):
# it runs those of a native build, in this directory.
set(OV_HOST_GENERATOR_DIR "" CACHE PATH
    "A native build's directory of ov-alarm-png-generator and ov-default-layout-generator")

# orvaneplayer.dll as a Windows host wants it: no "lib" prefix, a version resource, the system
# libraries the Linux build gets implicitly, and the exports written to a .def file next to the
# import library (for hosts whose linker wants to make its own import library from it).
function(ov_windows_player_library target)
  configure_file(${PROJECT_SOURCE_DIR}/src/win32/orvaneplayer.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/orvaneplayer.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/orvaneplayer.rc
                                   ${PROJECT_SOURCE_DIR}/src/win32/DebuggerOutput.cpp)
  # BSTR functions (SysAllocString and the rest) behind _bstr_t and _com_error.
  target_link_libraries(${target} PRIVATE oleaut32)
  if(MINGW)
    # MSVC's comsupp library provides _bstr_t's string conversions; mingw-w64 has none.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/win32/ComSupport.cpp)
    # GNU ld writes the exports only; the LIBRARY line names the DLL, so that a .def alone makes
    # an import library (llvm-dlltool -d, MSVC's lib /def).
    set(exports ${CMAKE_CURRENT_BINARY_DIR}/orvaneplayer-exports.def)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/orvaneplayer.def)
    target_link_options(${target} PRIVATE -Wl,--output-def,${exports})
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -DEXPORTS=${exports} -DLIBRARY=orvaneplayer.dll -DDEF=${def}
                               -P ${PROJECT_SOURCE_DIR}/cmake/WriteDefFile.cmake
                       VERBATIM)
    install(FILES ${def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # orvaneplayer.lib, the import library MSVC's linker takes (MinGW's is orvaneplayer.dll.a).
    find_program(OV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
    if(OV_LLVM_DLLTOOL)
      set(msvc_implib ${CMAKE_CURRENT_BINARY_DIR}/orvaneplayer.lib)
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${OV_LLVM_DLLTOOL} -m i386:x86-64 -d ${def} -l ${msvc_implib}
                         VERBATIM)
      install(FILES ${msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    else()
      message(STATUS "No llvm-dlltool: no orvaneplayer.lib for MSVC hosts")
    endif()
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
endfunction()

# A GStreamer plug-in DLL loads as gstorvanecompanion.dll, without mingw's "lib" prefix.
function(ov_windows_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()
