# The .rpm, for Fedora, openSUSE and their kin, made by the package target
# beside the .deb when rpmbuild is installed (Debian's rpm package has it).
# It holds what the .deb holds: the image under /opt/velmora and the
# components the .deb adds at the root (deb_integration: the command link, the
# desktop entry and whatever else goes there). Without a bundled runtime,
# jre/ links to /usr/lib/jvm/jre, the runtime those systems' alternatives
# choose, and the package requires a Java runtime of 17 or later; with one,
# it requires what the image's programs and libraries need
# (package_depends.cmake, run by cpack_rpm.cmake once the image is staged).
#
# Included from packaging/packaging.cmake, before include(CPack).

find_program(STARTER_RPMBUILD rpmbuild)
find_program(STARTER_RPM_ELFDEPS elfdeps HINTS /usr/lib/rpm /usr/lib/rpm/redhat NO_DEFAULT_PATH)
if(STARTER_RPMBUILD AND STARTER_RPM_ELFDEPS)
  list(APPEND CPACK_GENERATOR RPM)
else()
  message(STATUS "rpmbuild or rpm's elfdeps not found: the package target makes no .rpm")
endif()

set(STARTER_PACKAGE_LICENSE "LicenseRef-Proprietary"
    CACHE STRING "The application's licence, as the .rpm names it")

if(NOT STARTER_BUNDLE_RUNTIME)
  file(MAKE_DIRECTORY "${starter_packaging_dir}/rpm")
  file(CREATE_LINK "/usr/lib/jvm/jre" "${starter_packaging_dir}/rpm/${STARTER_RUNTIME_DIRECTORY}" SYMBOLIC)
  install(FILES "${starter_packaging_dir}/rpm/${STARTER_RUNTIME_DIRECTORY}" DESTINATION .
          COMPONENT rpm_system_runtime EXCLUDE_FROM_ALL)
endif()

# What cpack_rpm.cmake needs to know of this build.
set(CPACK_STARTER_BINARY_DIR "${CMAKE_BINARY_DIR}")
set(CPACK_STARTER_PROJECT_NAME "${PROJECT_NAME}")
set(CPACK_STARTER_ELFDEPS "${STARTER_RPM_ELFDEPS}")
set(CPACK_STARTER_RPM_DIRECTORIES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/rpm_directories.cmake")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "${STARTER_PACKAGE_LICENSE}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Productivity")
set(CPACK_RPM_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
# The requirements are computed, not guessed by rpmbuild from every ELF file
# in the payload: that would make a bundled runtime's libraries requirements
# (libjvm.so, which no system provides) and offer them to the system.
set(CPACK_RPM_PACKAGE_AUTOREQPROV "no")
# - the payload is what was staged: rpmbuild's own stripping and compressing
#   would make the launcher and the runtime differ from the .deb's;
# - every time in the package is the source time, and the build host a fixed
#   name, whichever machine builds (SOURCE_DATE_EPOCH is set for rpmbuild by
#   reproducible_staging.cmake);
# - no /usr/lib/.build-id links: they would belong to every package that
#   holds the same launcher;
# - the maintainer of the .deb is the packager of the .rpm.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define __os_install_post %{nil}"
  "%define _build_id_links none"
  "%define _buildhost velmora-build"
  "%define source_date_epoch_from_changelog 0"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _binary_payload w9.gzdio"
  "%define packager ${STARTER_PACKAGE_CONTACT}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
