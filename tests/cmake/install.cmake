# Installs the build into a scratch prefix and runs the installed program there.
# install_check is copied beside it by the test and is installed nowhere.
add_executable(install_check ${CMAKE_CURRENT_SOURCE_DIR}/install_check.cpp)
target_link_libraries(install_check PRIVATE pixeleditor)
add_test(NAME test_install
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/test_install.sh ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:install_check> ${PROJECT_SOURCE_DIR})
set_tests_properties(test_install PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ASSUME_STDERR_HAS_CONSOLE=1"
  TIMEOUT 900)
