# Run by cpack on the package it made (CPACK_POST_BUILD_SCRIPTS): the same staged files
# and control files again, archived by dpkg-deb, which is how Debian makes its packages.
# cpack's own archive gives its members modes from the builder's umask; dpkg-deb writes
# fixed ones, root as owner, the entries sorted and no time later than SOURCE_DATE_EPOCH.
find_program(_dpkg_deb dpkg-deb)
if(NOT _dpkg_deb)
  message(WARNING "dpkg-deb is missing: the package's archive depends on the umask")
  return()
endif()

set(_stage ${CPACK_TEMPORARY_DIRECTORY})
set(_root ${_stage}.dpkg-deb)
set(_folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
file(REMOVE_RECURSE ${_root})
file(MAKE_DIRECTORY ${_root}/DEBIAN)
file(CHMOD ${_root} ${_root}/DEBIAN PERMISSIONS ${_folder_mode})
# The stage holds the installed folders, the control files beside them, and what cpack
# archived them into.
file(GLOB _entries RELATIVE ${_stage} ${_stage}/*)
foreach(name ${_entries})
  if(IS_DIRECTORY ${_stage}/${name})
    file(RENAME ${_stage}/${name} ${_root}/${name})
  elseif(NOT name MATCHES "^(debian-binary|(control|data)\\.tar(\\..*)?)$")
    file(RENAME ${_stage}/${name} ${_root}/DEBIAN/${name})
    if(name MATCHES "^(preinst|postinst|prerm|postrm|config)$")
      file(CHMOD ${_root}/DEBIAN/${name} PERMISSIONS ${_folder_mode})
    else()
      file(CHMOD ${_root}/DEBIAN/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
           WORLD_READ)
    endif()
  endif()
endforeach()
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND ${_dpkg_deb} --root-owner-group -Zgzip --build ${_root} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
