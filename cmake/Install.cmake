# Desktop integration, the manual page, the printer's udev rule and the Debian package.
# The program and its tool icons are installed by src/CMakeLists.txt.

set(PIXEL_EDITOR_APP_ID io.github.marvek.PixelEditor)
set(PIXEL_EDITOR_UDEV_RULES_DIR lib/udev/rules.d
    CACHE STRING "Where the printer's udev rule is installed, relative to the prefix")
set(PIXEL_EDITOR_MAINTAINER "Marvek <marvek@users.noreply.github.com>"
    CACHE STRING "Maintainer written into the Debian package")

set(_data ${PROJECT_SOURCE_DIR}/data)

install(FILES ${_data}/marvek-pixel-editor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# AppStream looks the component up by its id, so the installed file carries it.
install(FILES ${_data}/marvek-pixel-editor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${PIXEL_EDITOR_APP_ID}.metainfo.xml)
install(FILES ${_data}/icons/marvek-pixel-editor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_data}/icons/marvek-pixel-editor.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# The manual page and the changelog are installed compressed, as Debian wants them.
# gzip -n leaves the name and time out of the header, so rebuilding gives the same bytes.
find_program(PIXEL_EDITOR_GZIP gzip REQUIRED)
set(_docs ${CMAKE_BINARY_DIR}/data)
set(_compressed)
foreach(file marvek-pixel-editor.1 changelog)
  add_custom_command(OUTPUT ${_docs}/${file}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${_data}/${file} ${_docs}/${file}
                     COMMAND ${PIXEL_EDITOR_GZIP} -9nf ${_docs}/${file}
                     DEPENDS ${_data}/${file} VERBATIM)
  list(APPEND _compressed ${_docs}/${file}.gz)
endforeach()
add_custom_target(pixel-editor-docs ALL DEPENDS ${_compressed})
# Building the editor alone is enough for an install.
add_dependencies(marvek-pixel-editor pixel-editor-docs)

install(FILES ${_docs}/marvek-pixel-editor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_data}/copyright ${_docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Lets a user without root reach the printer. Globbed so that the build notices
# when the rule is added to the sources.
file(GLOB PIXEL_EDITOR_UDEV_RULES CONFIGURE_DEPENDS
     ${_data}/60-marvek-pixel-editor-printer.rules)
if(PIXEL_EDITOR_UDEV_RULES)
  install(FILES ${PIXEL_EDITOR_UDEV_RULES} DESTINATION ${PIXEL_EDITOR_UDEV_RULES_DIR})
  # udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d, not /usr/local or /opt.
  install(CODE "
    if(NOT CMAKE_INSTALL_PREFIX MATCHES \"/usr/?$\")
      message(STATUS \"udev does not read rules below \${CMAKE_INSTALL_PREFIX}: copy \"
                     \"60-marvek-pixel-editor-printer.rules to /etc/udev/rules.d to reach the \"
                     \"printer without root\")
    endif()")
endif()

# A plain strip leaves the compiler's version string in .comment, which Debian's dh_strip
# takes out too. Runs after src/ installed and stripped the programs.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program
            ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:marvek-pixel-editor>
            ${PIXEL_EDITOR_LIBEXEC_SUBDIR}/$<TARGET_FILE_NAME:pixel-editor-decoder>)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Marvek")
set(CPACK_PACKAGE_CONTACT ${PIXEL_EDITOR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Marvek's Pixel Art Editor draws pixel art with a brush, an eraser, flood fill\n\
and nine colours, opens pictures in every format Qt reads, exports PNG or JPEG\n\
enlarged with hard pixel edges, and prints the picture on a USB ESC/POS\n\
thermal receipt printer. The package brings the udev rule that gives users\n\
access to the printer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PIXEL_EDITOR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# More picture formats (TIFF, WebP, TGA, ICNS, WBMP) for Open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-image-formats-plugins)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_data}/debian/postinst ${_data}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The same source gives the same package, byte for byte: cmake/StagePackage.cmake fixes
# the time stamps (the changelog's latest entry when the builder gives no
# SOURCE_DATE_EPOCH) and the folders' modes, cmake/ArchivePackage.cmake has dpkg-deb
# archive the result.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_data}/changelog)
find_program(PIXEL_EDITOR_PARSECHANGELOG dpkg-parsechangelog)
if(PIXEL_EDITOR_PARSECHANGELOG)
  execute_process(COMMAND ${PIXEL_EDITOR_PARSECHANGELOG} -l ${_data}/changelog -S Timestamp
                  OUTPUT_VARIABLE CPACK_PIXEL_EDITOR_CHANGELOG_TIME
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
  message(STATUS "dpkg-parsechangelog (dpkg-dev) is missing: without SOURCE_DATE_EPOCH, "
                 "the package's time stamps are the time it is made")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StagePackage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ArchivePackage.cmake)
include(CPack)
