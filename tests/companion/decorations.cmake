# Test suites of the decoration layout, its engine and the decoration overlay element.
# Included from this directory's CMakeLists.txt.
set(_ov_deco_tests ${CMAKE_CURRENT_LIST_DIR})
find_package(nlohmann_json 3 REQUIRED)

ov_add_test(default_layout_test
  SOURCES ${_ov_deco_tests}/default_layout_test.cpp ${_ov_deco_tests}/../../src/DefaultDecorationLayout.cpp
  LIBS nlohmann_json::nlohmann_json LABELS companion)
target_include_directories(default_layout_test PRIVATE ${_ov_deco_tests}/../../src)

if(TARGET ov_decorations)
  ov_add_test(decoration_engine_test
    SOURCES ${_ov_deco_tests}/decoration_engine_test.cpp ${_ov_deco_tests}/../../src/DefaultDecorationLayout.cpp
    LIBS ov_decorations LABELS companion)
  target_include_directories(decoration_engine_test PRIVATE ${_ov_deco_tests}/../../src)
endif()

# The element through the companion plug-in, in system and Direct3D 11 memory.
if(TARGET gstorvanecompanion AND TARGET gstd3d11elements AND TARGET ov_test_log)
  ov_add_test(decorations_overlay_test
    SOURCES ${_ov_deco_tests}/decorations_overlay_test.cpp ${_ov_deco_tests}/../../src/DefaultDecorationLayout.cpp
    LIBS ov_sensor_meta ov_test_log gstd3d11 PkgConfig::GST LABELS companion)
  target_include_directories(decorations_overlay_test PRIVATE ${_ov_deco_tests}/../../src)
  target_compile_definitions(decorations_overlay_test PRIVATE GST_USE_UNSTABLE_API)
  add_dependencies(decorations_overlay_test gstorvanecompanion gstd3d11elements)
endif()

# The area a picture covers in its frame, from "convertbin" to the overlay's markers.
if(TARGET gstorvanecompanion AND TARGET gstd3d11elements)
  ov_add_test(picture_area_test
    SOURCES ${_ov_deco_tests}/picture_area_test.cpp ${_ov_deco_tests}/../../src/DefaultDecorationLayout.cpp
    LIBS ov_sensor_meta PkgConfig::GST LABELS companion)
  target_include_directories(picture_area_test PRIVATE ${_ov_deco_tests}/../../src)
  add_dependencies(picture_area_test gstorvanecompanion gstd3d11elements)
endif()
