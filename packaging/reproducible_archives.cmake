# Run by cpack (CPACK_POST_BUILD_SCRIPTS) after each generator, on the
# packages it made, before they are copied into the build directory:
# - the tarball: CPack's tar writer records the builder's user and group and
#   a gzip time of its own. It is packed again from the staged tree, in name
#   order, with owner and group root (0), every time the source time, and
#   gzip storing no name or time. The staging script has fixed the modes.
# - the .deb: its Installed-Size and its ar members' modes are made again
#   from the package itself (reproducible_deb.sh).

# With CPACK_INCLUDE_TOPLEVEL_DIRECTORY the tarball holds one directory,
# named like the file, staged beside CPACK_TEMPORARY_DIRECTORY.
function(repack_tarball tarball)
  cmake_path(GET tarball FILENAME name)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${name}")
  cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH staging_parent)
  if(NOT IS_DIRECTORY "${staging_parent}/${top}")
    message(FATAL_ERROR "The tarball's directory ${top} is not staged in ${staging_parent}")
  endif()
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            "--mtime=@${CPACK_STARTER_SOURCE_DATE_EPOCH}" --directory "${staging_parent}" "${top}"
    COMMAND gzip -9 --no-name
    OUTPUT_FILE "${tarball}.repacked"
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${tarball}.repacked" "${tarball}")
endfunction()

foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.tar\\.gz$")
    repack_tarball("${file}")
  elseif(file MATCHES "\\.deb$")
    execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/reproducible_deb.sh" "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
