# The layers as the linker sees them: the decoding helper without the widgets.
add_test(NAME test_helper_libraries
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/test_helper_libraries.sh
                 $<TARGET_FILE:pixel-editor-decoder>)
