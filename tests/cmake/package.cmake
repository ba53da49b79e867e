# Builds the Debian package from this build and runs lintian on it, then builds it twice
# more from copies of the sources and compares the two; the sanitizer build leaves that
# to the normal one.
add_test(NAME test_package
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/test_package.sh ${CMAKE_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR}
                 $<IF:$<BOOL:${PIXEL_EDITOR_SANITIZE}>,no-rebuild,rebuild>)
set_tests_properties(test_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3600)
