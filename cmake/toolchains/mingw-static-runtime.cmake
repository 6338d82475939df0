# The GCC runtime, libstdc++ and winpthread are linked into each DLL and program, so that none of
# them needs libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll (common names that clash
# with other MinGW-built components on a host's path). The compiler driver links winpthread as
# -lpthread after everything else: a directory holding only its static archive, searched before
# mingw-w64's own, makes that link static.
#
# The one place that says how: included by x86_64-w64-mingw32.cmake for CMake builds, and run as a
# script by scripts/windows/kit.py for the Windows SDK's meson, autotools and configure builds,
#   cmake -DOV_STATIC_RUNTIME_DIR=DIR -P cmake/toolchains/mingw-static-runtime.cmake
# which makes DIR and prints the link flags.
if(NOT OV_MINGW_TRIPLE)
  set(OV_MINGW_TRIPLE x86_64-w64-mingw32)
endif()

# Makes the directory and sets <flags_out> to the link flags that use it.
function(ov_mingw_static_runtime dir flags_out)
  file(MAKE_DIRECTORY ${dir})
  foreach(name libpthread.a libwinpthread.a)
    file(COPY_FILE /usr/${OV_MINGW_TRIPLE}/lib/libwinpthread.a ${dir}/${name} ONLY_IF_DIFFERENT)
  endforeach()
  set(${flags_out} "-L${dir} -static-libgcc -static-libstdc++" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND OV_STATIC_RUNTIME_DIR)
  ov_mingw_static_runtime(${OV_STATIC_RUNTIME_DIR} _ov_flags)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_ov_flags}")
endif()
