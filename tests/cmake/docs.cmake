# Not a test: draws in the real window for the README's screenshot.
add_executable(readme_window docs/readme_window.cpp)
target_link_libraries(readme_window PRIVATE pixeleditor_testsupport)
add_dependencies(readme_window pixel-editor-icons)
