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

# Debug information in DWARF 4, the newest version that Wine's debugger reads (its backtraces of
# DWARF 5 binaries name no function); scripts/windows/kit.py splits it off into debug files.
add_compile_options(-gdwarf-4)

# The cross build's checks run their Windows programs under Wine (scripts/windows/kit.py, in the
# build directory of scripts/windows-build.sh); tests/windows/CMakeLists.txt registers them.
set(OV_WINDOWS_KIT_BUILD "" CACHE PATH "The Windows build directory of scripts/windows-build.sh (dist/, kit.json)")
if(CMAKE_CROSSCOMPILING AND OV_WINDOWS_KIT_BUILD AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/windows/kit.py
                                    --build ${OV_WINDOWS_KIT_BUILD} wine run)
endif()

# ov_windows_resources(TARGET DESCRIPTION): the target's version resource (CompanyName,
# FileDescription, FileVersion, ProductName, ProductVersion, LegalCopyright, OriginalFilename from
# the project's version) and, for a program, its manifest (UTF-8 code page, long paths, DPI).
function(ov_windows_resources target description)
  get_target_property(type ${target} TYPE)
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  set(OV_RC_DESCRIPTION "${description}")
  set(OV_RC_INTERNAL_NAME ${target})
  set(OV_RC_MANIFEST "")
  set(dir ${PROJECT_BINARY_DIR}/win32-resources)
  if(type STREQUAL "EXECUTABLE")
    set(OV_RC_FILE_TYPE VFT_APP)
    set(OV_RC_FILE_NAME ${target}.exe)
    configure_file(${PROJECT_SOURCE_DIR}/src/win32/program.manifest.in ${dir}/${target}.manifest @ONLY)
    # 1 and 24: CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST.
    set(OV_RC_MANIFEST "1 24 \"${dir}/${target}.manifest\"")
  else()
    set(OV_RC_FILE_TYPE VFT_DLL)
    set(OV_RC_FILE_NAME ${prefix}${target}.dll)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/src/win32/version.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()

# Every DLL and program of ours that dist/ carries, with its description; applied once all
# targets exist.
set(OV_WINDOWS_BINARIES
    "orvaneplayer|orvaneplayer video player library"
    "gstorvanecompanion|orvaneplayer companion GStreamer plug-in (convertbin, orvanemetaparse, d3d11decorationsoverlay)"
    "ov-host-player|orvaneplayer command-line host player"
    "ov-sensor-simulator|orvaneplayer sensor simulator")
function(ov_windows_add_resources)
  foreach(entry ${OV_WINDOWS_BINARIES})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 description)
    if(TARGET ${target})
      ov_windows_resources(${target} "${description}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL ov_windows_add_resources)

# orvaneplayer.dll as a Windows host wants it: no "lib" prefix, the system libraries the Linux
# build gets implicitly, and the exports written to a .def file next to the import library (for
# hosts whose linker wants to make its own import library from it).
function(ov_windows_player_library target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/win32/DebuggerOutput.cpp
                                   ${PROJECT_SOURCE_DIR}/src/win32/PluginLoadFailures.cpp)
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
