# Menus, export, opening images and canvas replacement.
set(_files_tests test_export test_open test_canvas_replacement)
pixel_editor_test(test_export test_export.cpp)
pixel_editor_test(test_open test_open.cpp)
pixel_editor_test(test_canvas_replacement test_canvas_replacement.cpp)

# A dialog left open by a fault fails its test function in two minutes, not the suite in five.
foreach(_test ${_files_tests})
  set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=120000")
endforeach()
