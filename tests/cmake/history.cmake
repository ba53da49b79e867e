pixel_editor_test(test_random_session test_random_session.cpp)
# Thousands of real events through the window: under the sanitizers on a loaded machine
# that is minutes, not the seconds it takes alone.
set_tests_properties(test_random_session PROPERTIES TIMEOUT 1200)
pixel_editor_test(test_canvas_memory test_canvas_memory.cpp)
