# The install layout, as paths relative to each other, so that an install can be moved: the
# library finds its plug-ins, the plug-ins their data and libraries, the tools the library, all
# from where they themselves are.

# Absolute form of an install directory (GNUInstallDirs' may be absolute already).
function(ov_install_full_dir out dir)
  cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE OUTPUT_VARIABLE full)
  set(${out} ${full} PARENT_SCOPE)
endfunction()

# Where the shared library's file goes: a DLL sits with the programs on Windows.
if(WIN32)
  set(OV_LIBRARY_FILE_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(OV_LIBRARY_FILE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(OV_COMPANION_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/orvane-companion)

ov_install_full_dir(_ov_library_dir ${OV_LIBRARY_FILE_INSTALL_DIR})
ov_install_full_dir(_ov_libdir ${CMAKE_INSTALL_LIBDIR})
ov_install_full_dir(_ov_bindir ${CMAKE_INSTALL_BINDIR})
ov_install_full_dir(_ov_plugin_dir ${GST_PLUGIN_INSTALL_DIR})
ov_install_full_dir(_ov_data_dir ${OV_COMPANION_DATA_INSTALL_DIR})
set(OV_COMPANION_DATA_INSTALL_FULL_DIR ${_ov_data_dir})

# library -> plug-ins (the library registers them), plug-in -> data files (alarm.png, the
# default layout), plug-in -> libdir and bindir -> libdir (RUNPATH).
file(RELATIVE_PATH OV_PLUGIN_RELATIVE_DIR ${_ov_library_dir} ${_ov_plugin_dir})
file(RELATIVE_PATH OV_PLUGIN_DATA_RELATIVE_DIR ${_ov_plugin_dir} ${_ov_data_dir})
file(RELATIVE_PATH _ov_plugin_to_libdir ${_ov_plugin_dir} ${_ov_libdir})
file(RELATIVE_PATH _ov_bindir_to_libdir ${_ov_bindir} ${_ov_libdir})
foreach(var OV_PLUGIN_RELATIVE_DIR OV_PLUGIN_DATA_RELATIVE_DIR _ov_plugin_to_libdir _ov_bindir_to_libdir)
  if("${${var}}" STREQUAL "")
    set(${var} .)
  endif()
endforeach()

# ov_install_rpath(TARGET LIBRARY|PLUGIN|PROGRAM): the installed file finds the project's own
# libraries through an $ORIGIN-relative RUNPATH. Windows has no RUNPATH: there the DLLs sit in
# bindir, beside the programs, and the plug-ins find them on the DLL search path.
function(ov_install_rpath target kind)
  if(WIN32 OR APPLE)
    return()
  endif()
  if(kind STREQUAL "LIBRARY")
    set(rpath "$ORIGIN")
  elseif(kind STREQUAL "PLUGIN")
    set(rpath "$ORIGIN/${_ov_plugin_to_libdir}")
  elseif(kind STREQUAL "PROGRAM")
    set(rpath "$ORIGIN/${_ov_bindir_to_libdir}")
  else()
    message(FATAL_ERROR "ov_install_rpath: unknown kind ${kind}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  # RUNPATH, not the older RPATH: LD_LIBRARY_PATH can still override it.
  target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
endfunction()
