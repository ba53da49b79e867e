pixel_editor_test(test_zoom test_zoom.cpp)
pixel_editor_test(test_tools test_tools.cpp)
