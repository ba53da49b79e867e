# Menus, export, opening images and canvas replacement.
set(_files_tests test_export test_export_metadata test_export_failures test_open
  test_confinement test_canvas_replacement test_outside_text)
pixel_editor_test(test_export test_export.cpp)
pixel_editor_test(test_export_metadata test_export_metadata.cpp)
pixel_editor_test(test_export_failures test_export_failures.cpp)
pixel_editor_test(test_open test_open.cpp)
# What the decoding helper's limits, filter and reply checks keep out of the editor.
pixel_editor_test(test_confinement test_confinement.cpp)
pixel_editor_test(test_canvas_replacement test_canvas_replacement.cpp)
pixel_editor_test(test_outside_text test_outside_text.cpp)
# Inputs that once made the opening code fail, opened again by test_open.
target_compile_definitions(test_open PRIVATE
  OPEN_REGRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/open-regressions")

# A dialog left open by a fault fails its test function in ten minutes, not the suite in
# thirty: far longer than any of them takes on the busiest machine.
foreach(_test ${_files_tests})
  set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=600000")
endforeach()

# An image reader that crashes, spins, stalls, exhausts memory or tries to reach out on
# request; the decoding helper finds it through QT_PLUGIN_PATH, which the suites set.
add_library(fault_image_plugin MODULE decoder_faults/fault_plugin.cpp
  decoder_faults/escape.cpp decoder_faults/escape.h decoder_faults/file_identity.h)
target_link_libraries(fault_image_plugin PRIVATE Qt6::Gui)
target_include_directories(fault_image_plugin PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fault_image_plugin PRIVATE QT_PLUGIN)
set_target_properties(fault_image_plugin PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-plugins/imageformats)

# A helper that lies in its reply, field by field.
add_executable(lying_decoder decoder_faults/lying_decoder.cpp)
target_link_libraries(lying_decoder PRIVATE pixeleditor_decoding)

# An image reader whose loading makes the kernel refuse the helper's system-call filter,
# in a folder of its own, which a suite puts on QT_PLUGIN_PATH for one open.
add_library(unconfinable_image_plugin MODULE decoder_faults/unconfinable_plugin.cpp)
target_link_libraries(unconfinable_image_plugin PRIVATE Qt6::Gui PkgConfig::LIBSECCOMP)
target_compile_definitions(unconfinable_image_plugin PRIVATE QT_PLUGIN)
set_target_properties(unconfinable_image_plugin PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-plugins-unconfinable/imageformats)

# A stand-in for libseccomp's rule adding that refuses the rule for one system call, which
# a suite preloads into the helper for one open.
add_library(refused_rule_preload MODULE decoder_faults/refused_rule.cpp)
target_link_libraries(refused_rule_preload PRIVATE PkgConfig::LIBSECCOMP)

# An editor in little that a suite kills in the middle of an open.
add_executable(opening_editor decoder_faults/opening_editor.cpp)
target_link_libraries(opening_editor PRIVATE pixeleditor)

# The start both suites of the helper share.
add_library(decoder_suite STATIC support/decoder_suite.cpp support/decoder_suite.h)
target_link_libraries(decoder_suite PUBLIC pixeleditor_testsupport)
target_compile_definitions(decoder_suite PRIVATE
  FAULT_PLUGIN_PATH="${CMAKE_BINARY_DIR}/test-plugins")

foreach(_test test_open test_confinement)
  target_link_libraries(${_test} PRIVATE decoder_suite)
  add_dependencies(${_test} fault_image_plugin unconfinable_image_plugin lying_decoder
                   opening_editor refused_rule_preload)
  target_compile_definitions(${_test} PRIVATE
    FAULT_PLUGIN_PATH="${CMAKE_BINARY_DIR}/test-plugins"
    UNCONFINABLE_PLUGIN_PATH="${CMAKE_BINARY_DIR}/test-plugins-unconfinable"
    REFUSED_RULE_PRELOAD="$<TARGET_FILE:refused_rule_preload>"
    LYING_DECODER="$<TARGET_FILE:lying_decoder>"
    OPENING_EDITOR="$<TARGET_FILE:opening_editor>")
endforeach()
target_include_directories(test_confinement PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/decoder_faults)
