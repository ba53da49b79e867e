# Not a test: draws in the real window for the README's screenshot.
add_library(readme_drawing STATIC docs/readme_drawing.cpp docs/readme_drawing.h)
target_link_libraries(readme_drawing PUBLIC pixeleditor_testsupport)
target_include_directories(readme_drawing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/docs)

add_executable(readme_window docs/readme_window.cpp)
target_link_libraries(readme_window PRIVATE readme_drawing)
add_dependencies(readme_window pixel-editor-icons)
