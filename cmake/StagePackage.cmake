# Run by cpack on the staged files, before it makes the package (CPACK_PRE_BUILD_SCRIPTS).

# Every time stamp in the package comes from SOURCE_DATE_EPOCH: the builder's, or the
# changelog's latest entry.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_PIXEL_EDITOR_CHANGELOG_TIME)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PIXEL_EDITOR_CHANGELOG_TIME})
endif()

# install() makes the folders it needs with mode 755 less the builder's umask; the files
# have modes of their own.
file(GLOB_RECURSE _folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(path ${_folders})
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
