# Menus, export, opening images and canvas replacement.
set(_files_tests test_export test_open test_canvas_replacement test_outside_text)
pixel_editor_test(test_export test_export.cpp)
pixel_editor_test(test_open test_open.cpp)
pixel_editor_test(test_canvas_replacement test_canvas_replacement.cpp)
pixel_editor_test(test_outside_text test_outside_text.cpp)
# Inputs that once made the opening code fail, opened again by test_open.
target_compile_definitions(test_open PRIVATE
  OPEN_REGRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/open-regressions")

# A dialog left open by a fault fails its test function in two minutes, not the suite in five.
foreach(_test ${_files_tests})
  set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=120000")
endforeach()
