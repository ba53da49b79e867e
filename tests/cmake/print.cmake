# Receipt printing: the ESC/POS job on its own, then the whole path through the real
# libusb against a printer emulated with umockdev.
set(print_helpers
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/receipt_decoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/receipt_decoder.h
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/stream_capture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/stream_capture.h)

pixel_editor_test(test_escpos ${CMAKE_CURRENT_SOURCE_DIR}/test_escpos.cpp ${print_helpers})

pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
pkg_get_variable(UMOCKDEV_LIBDIR umockdev-1.0 libdir)
find_library(UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 umockdev-preload
             HINTS ${UMOCKDEV_LIBDIR})
if(NOT UMOCKDEV_FOUND OR NOT UMOCKDEV_PRELOAD)
  message(STATUS "umockdev not found: the USB printing test is not built")
  return()
endif()

pixel_editor_test(test_print_usb ${CMAKE_CURRENT_SOURCE_DIR}/test_print_usb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/mock_printer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/mock_printer.h
  ${print_helpers})
target_link_libraries(test_print_usb PRIVATE PkgConfig::UMOCKDEV)
# GLib's headers use "signals" as a name.
target_compile_definitions(test_print_usb PRIVATE QT_NO_KEYWORDS)
# The preload must be there from the start; AddressSanitizer would object to it coming
# first.
set_property(TEST test_print_usb APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=${UMOCKDEV_PRELOAD}" "ASAN_OPTIONS=verify_asan_link_order=0")

# Not a test: the receipt the README shows, printed to the emulated printer.
add_executable(readme_receipt docs/readme_receipt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/usb_mock/mock_printer.cpp ${print_helpers})
target_include_directories(readme_receipt PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(readme_receipt PRIVATE readme_drawing PkgConfig::UMOCKDEV)
target_compile_definitions(readme_receipt PRIVATE QT_NO_KEYWORDS
  UMOCKDEV_PRELOAD="${UMOCKDEV_PRELOAD}")
