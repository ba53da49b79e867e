# Receipt printing: the ESC/POS job on its own, then the whole path through the real
# libusb against a printer emulated with umockdev.

# Reading a job back and capturing what the program writes, shared by the print tests.
add_library(receipt_check STATIC
  usb_mock/receipt_decoder.cpp usb_mock/receipt_decoder.h
  usb_mock/stream_capture.cpp usb_mock/stream_capture.h)
target_include_directories(receipt_check PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(receipt_check PUBLIC pixeleditor_testsupport)

pixel_editor_test(test_escpos ${CMAKE_CURRENT_SOURCE_DIR}/test_escpos.cpp)
target_link_libraries(test_escpos PRIVATE receipt_check)
pixel_editor_test(test_receipt_renderer ${CMAKE_CURRENT_SOURCE_DIR}/test_receipt_renderer.cpp)
target_link_libraries(test_receipt_renderer PRIVATE receipt_check)

# The udev rule that lets a normal user open the printer.
add_test(NAME test_udev_rule
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/test_udev_rule.sh
                 ${PROJECT_SOURCE_DIR}/data/60-marvek-pixel-editor-printer.rules)

pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
pkg_get_variable(UMOCKDEV_LIBDIR umockdev-1.0 libdir)
find_library(UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 umockdev-preload
             HINTS ${UMOCKDEV_LIBDIR})
if(NOT UMOCKDEV_FOUND OR NOT UMOCKDEV_PRELOAD)
  message(STATUS "umockdev not found: the USB printing test is not built")
  return()
endif()

# The emulated printer, built once for the test and the README's receipt.
add_library(usb_mock STATIC usb_mock/mock_printer.cpp usb_mock/mock_printer.h)
target_link_libraries(usb_mock PUBLIC receipt_check PRIVATE PkgConfig::UMOCKDEV)
# GLib's headers use "signals" as a name.
target_compile_definitions(usb_mock PRIVATE QT_NO_KEYWORDS)

# A test that drives the emulated printer: linked with it, and umockdev's preload there from
# the start (AddressSanitizer would object to it coming first).
function(drive_emulated_printer test)
  target_link_libraries(${test} PRIVATE usb_mock)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "LD_PRELOAD=${UMOCKDEV_PRELOAD}" "ASAN_OPTIONS=verify_asan_link_order=0")
endfunction()

pixel_editor_test(test_print_usb ${CMAKE_CURRENT_SOURCE_DIR}/test_print_usb.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/libusb_faults.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/libusb_faults.h)
drive_emulated_printer(test_print_usb)

# The canvas replacement test presses Print: through the emulated printer only.
target_link_libraries(test_canvas_replacement PRIVATE usb_mock)
target_compile_definitions(test_canvas_replacement PRIVATE PIXEL_EDITOR_USB_MOCK)
set_property(TEST test_canvas_replacement APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=${UMOCKDEV_PRELOAD}")

# The window's random session presses Print among its strokes, on the emulated printer.
target_compile_definitions(test_random_session PRIVATE PIXEL_EDITOR_USB_MOCK)
drive_emulated_printer(test_random_session)

# Not a test: the receipt the README shows, printed to the emulated printer.
add_executable(readme_receipt docs/readme_receipt.cpp)
target_link_libraries(readme_receipt PRIVATE readme_drawing usb_mock)
target_compile_definitions(readme_receipt PRIVATE UMOCKDEV_PRELOAD="${UMOCKDEV_PRELOAD}")

# The printer's status, a slow print and its cancel, through the Print button.
pixel_editor_test(test_print_progress ${CMAKE_CURRENT_SOURCE_DIR}/test_print_progress.cpp)
drive_emulated_printer(test_print_progress)

# File > Print Preview against the emulated printer, and each print's outcome in the window.
pixel_editor_test(test_print_preview ${CMAKE_CURRENT_SOURCE_DIR}/test_print_preview.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/libusb_faults.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/libusb_faults.h)
drive_emulated_printer(test_print_preview)

# The printer's replies to the status questions: late, and in packets of several bytes.
pixel_editor_test(test_status_replies ${CMAKE_CURRENT_SOURCE_DIR}/test_status_replies.cpp)
drive_emulated_printer(test_status_replies)
