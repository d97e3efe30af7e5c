# Run by cpack for the .rpm (CPACK_PRE_BUILD_SCRIPTS) once its files are
# staged. An .rpm owns the directories it lists; this one owns only its own:
# the image directory and those below it, and any directory named after the
# application (/usr/share/doc/velmora, say). /opt, /usr/share/applications,
# the icon theme's directories and the like belong to the system's packages,
# and owning them would make their modes this package's business too.
file(GLOB_RECURSE staged_directories LIST_DIRECTORIES true RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
set(others "")
foreach(path IN LISTS staged_directories)
  set(path "/${path}")
  if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}${path}" OR IS_SYMLINK "${CPACK_TEMPORARY_DIRECTORY}${path}")
    continue()
  endif()
  string(FIND "${path}/" "${CPACK_STARTER_IMAGE_DIR}/" image_position)
  if(image_position EQUAL 0 OR path MATCHES "/${CPACK_PACKAGE_NAME}(/|$)")
    continue()
  endif()
  list(APPEND others "${path}")
endforeach()
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${others})
