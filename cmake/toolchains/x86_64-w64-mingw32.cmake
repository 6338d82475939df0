# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix-thread variant (the win32
# variant's libstdc++ has no std::mutex or std::thread).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake -DOV_WINDOWS_SDK=<prefix>
#
# OV_WINDOWS_SDK is the prefix holding GLib, GStreamer and the rest for Windows (the one
# scripts/windows-build.sh builds); pkg-config looks there and in mingw-w64's own prefix only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OV_MINGW_TRIPLE}-windres)

set(OV_WINDOWS_SDK "$ENV{OV_WINDOWS_SDK}" CACHE PATH "Prefix of the Windows SDK (GLib, GStreamer, ...)")
# try_compile projects see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OV_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH /usr/${OV_MINGW_TRIPLE})
if(OV_WINDOWS_SDK)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${OV_WINDOWS_SDK})
  set(ENV{PKG_CONFIG_LIBDIR} "${OV_WINDOWS_SDK}/lib/pkgconfig:/usr/${OV_MINGW_TRIPLE}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${OV_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, libstdc++ and winpthread linked statically into each DLL and program.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-static-runtime.cmake)
ov_mingw_static_runtime(${CMAKE_BINARY_DIR}/CMakeFiles/ov-static-runtime _ov_runtime_flags)
foreach(_ov_kind EXE SHARED MODULE)
  set(CMAKE_${_ov_kind}_LINKER_FLAGS_INIT "${_ov_runtime_flags}")
endforeach()
