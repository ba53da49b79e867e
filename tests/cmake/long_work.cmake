# Long export, open and new canvas through the real window: progress, Cancel, a live loop,
# input held back.
pixel_editor_test(test_long_work test_long_work.cpp)
set_property(TEST test_long_work APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=600000")
add_dependencies(test_long_work fault_image_plugin)
target_compile_definitions(test_long_work PRIVATE
  FAULT_PLUGIN_PATH="${CMAKE_BINARY_DIR}/test-plugins")
