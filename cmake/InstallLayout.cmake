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

# The build tree is laid out as the install is: each file lands at the place, relative to the build
# directory, where `cmake --install` puts it relative to the prefix (build/lib/liborvaneplayer.so,
# build/lib/gstreamer-1.0/, build/share/orvane-companion/, build/bin/ov-host-player). The library,
# its plug-ins, their data and the programs find each other by the same relative paths in both, so
# none of them needs to know whether it runs from a build tree.
function(ov_build_tree_dir out dir)
  ov_install_full_dir(full ${dir})
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${full}" NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "${full} lies outside CMAKE_INSTALL_PREFIX (${CMAKE_INSTALL_PREFIX}): the build tree, "
      "laid out as the install is, cannot hold it. Give the install directories relative to the prefix.")
  endif()
  file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX} ${full})
  set(${out} ${CMAKE_BINARY_DIR}/${relative} PARENT_SCOPE)
endfunction()
ov_build_tree_dir(OV_BUILD_LIBRARY_DIR ${OV_LIBRARY_FILE_INSTALL_DIR})
ov_build_tree_dir(OV_BUILD_LIBDIR ${CMAKE_INSTALL_LIBDIR})
ov_build_tree_dir(OV_BUILD_BINDIR ${CMAKE_INSTALL_BINDIR})
# Every plug-in of the build tree lands here; tests and tools point GST_PLUGIN_PATH at it.
ov_build_tree_dir(OV_PLUGIN_DIR ${GST_PLUGIN_INSTALL_DIR})
# The plug-ins' data files (the companion's alarm.png and default layout).
ov_build_tree_dir(OV_DATA_DIR ${OV_COMPANION_DATA_INSTALL_DIR})

# ov_install_layout(TARGET LIBRARY|PLUGIN|PROGRAM): the target's file lands where the install puts
# it, in the build tree too, and the installed file finds the project's own libraries through an
# $ORIGIN-relative RUNPATH. LIBRARY: a shared library of the project (on Windows its DLL sits with
# the programs, its import library in libdir); PLUGIN: a GStreamer plug-in; PROGRAM: an installed
# program. Windows has no RUNPATH: there the DLLs sit in bindir, beside the programs, and the
# plug-ins find them on the DLL search path.
function(ov_install_layout target kind)
  if(kind STREQUAL "LIBRARY")
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${OV_BUILD_LIBRARY_DIR}
      RUNTIME_OUTPUT_DIRECTORY ${OV_BUILD_BINDIR}
      ARCHIVE_OUTPUT_DIRECTORY ${OV_BUILD_LIBDIR})
    set(rpath "$ORIGIN")
  elseif(kind STREQUAL "PLUGIN")
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${OV_PLUGIN_DIR})
    set(rpath "$ORIGIN/${_ov_plugin_to_libdir}")
  elseif(kind STREQUAL "PROGRAM")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OV_BUILD_BINDIR})
    set(rpath "$ORIGIN/${_ov_bindir_to_libdir}")
  else()
    message(FATAL_ERROR "ov_install_layout: unknown kind ${kind}")
  endif()
  if(WIN32 OR APPLE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  # RUNPATH, not the older RPATH: LD_LIBRARY_PATH can still override it.
  target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
endfunction()
