# The test support itself: a message box nobody waits for fails its test at once.
add_executable(stray_box_suite support_checks/stray_box_suite.cpp)
target_link_libraries(stray_box_suite PRIVATE pixeleditor_testsupport
                      pixeleditor_unexpected_boxes)
pixel_editor_test(test_unexpected_boxes test_unexpected_boxes.cpp)
add_dependencies(test_unexpected_boxes stray_box_suite)
target_compile_definitions(test_unexpected_boxes PRIVATE
  STRAY_BOX_SUITE="$<TARGET_FILE:stray_box_suite>")
