# Run by cpack (CPACK_POST_BUILD_SCRIPTS) after each generator, on the
# packages it made, before they are copied into the build directory:
# - the tarball: CPack's tar writer records the builder's user and group and
#   a gzip time of its own. It is packed again from the staged tree, in name
#   order, with owner and group root (0), every time the source time, and
#   gzip storing no name or time. The staging script has fixed the modes.
# - the .deb: CPack gives its three ar members the modes of the files it
#   wrote them from, which follow the builder's umask. They become 0644, as
#   dpkg-deb writes them, in place.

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

# An ar archive: the magic "!<arch>\n", then per member a 60-byte header
# (name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n") and the data,
# padded to an even length.
function(fix_deb_member_modes deb)
  file(SIZE "${deb}" deb_size)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS deb_size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT member_size MATCHES "^[0-9]+$" OR NOT header_end STREQUAL "`\n")
      message(FATAL_ERROR "${deb}: no ar member header at ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND printf "%-8s" 100644
      COMMAND dd "of=${deb}" bs=1 "seek=${mode_offset}" count=8 conv=notrunc status=none
      COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endfunction()

foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.tar\\.gz$")
    repack_tarball("${file}")
  elseif(file MATCHES "\\.deb$")
    fix_deb_member_modes("${file}")
  endif()
endforeach()
