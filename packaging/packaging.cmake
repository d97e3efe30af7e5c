# The application image and the packages made of it.
#
# `cmake --install` lays out the image: the launcher, the application's jar as
# velmora.jar and, with STARTER_BUNDLE_RUNTIME, a Java runtime as jre/, side by
# side, which is the layout the launcher looks for beside its own executable.
# `cmake --build <dir> --target package` makes of it a .deb (image under
# /opt/velmora, a velmora command and a desktop entry), an .rpm with the same
# files (rpm.cmake) and a .tar.gz, the same bytes from the same commit
# (reproducible.cmake).
#
# This file is included from the top-level CMakeLists.txt, so paths of its own
# go through CMAKE_CURRENT_LIST_DIR, and its build products live in
# ${CMAKE_BINARY_DIR}/packaging.

set(STARTER_APP_JAR "${CMAKE_BINARY_DIR}/demo/velmora.jar"
    CACHE FILEPATH "The application's jar, installed as velmora.jar (default: the demo application)")
option(STARTER_BUNDLE_RUNTIME "Ship a Java runtime made with jlink as jre/ in the image" OFF)
set(STARTER_PACKAGE_CONTACT "Velmora packagers <packaging@velmora.invalid>"
    CACHE STRING "Maintainer named in the .deb and packager named in the .rpm")
# The image is one self-contained directory; spreading it over /usr/local
# would put a bare starter and velmora.jar straight into the prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/velmora" CACHE PATH "Where cmake --install puts the application image" FORCE)
endif()

set(starter_packaging_dir "${CMAKE_BINARY_DIR}/packaging")
# The script that dumps the packages' archive of the application's classes
# gives the runtime the launcher's options, from CMakeLists.txt.
configure_file("${CMAKE_CURRENT_LIST_DIR}/dump_archive.sh.in" "${starter_packaging_dir}/dump_archive.sh" @ONLY)
# Where the .deb puts the image, and the command name it puts on PATH.
set(starter_deb_image_dir "/opt/velmora")
# The same, for package_depends.cmake, which cpack runs for both packages.
set(CPACK_STARTER_IMAGE_DIR "${starter_deb_image_dir}")
set(STARTER_COMMAND_NAME "velmora")

# The demo jar is a build product: the image has to wait for it.
set(starter_jar_target "")
if(TARGET velmora_demo_jar AND STARTER_APP_JAR STREQUAL "${CMAKE_BINARY_DIR}/demo/velmora.jar")
  set(starter_jar_target velmora_demo_jar)
elseif(NOT EXISTS "${STARTER_APP_JAR}")
  # Said now rather than by a failed install or jlink step much later.
  message(WARNING "STARTER_APP_JAR names no file (${STARTER_APP_JAR}): the image cannot be installed")
endif()

set(starter_image_depends starter ${starter_jar_target})
# The runtime that goes into the .deb and the .rpm: the component of the
# runtime made for any place, or of the one made for /opt/velmora
# (class_archive.cmake); none with the system's runtime.
set(starter_package_runtime_component "")

if(STARTER_BUNDLE_RUNTIME)
  # jlink and jdeps of the JDK that compiles the Java side, so the runtime
  # reads the class files that JDK writes; or of STARTER_RUNTIME_JDK, a newer
  # one (its release reads the jar's versioned classes).
  set(STARTER_RUNTIME_JDK "" CACHE PATH
      "JDK whose jlink makes the bundled runtime (default: the newest installed general-availability JDK for this machine whose jlink makes one)")
  file(REAL_PATH "${Java_JAVAC_EXECUTABLE}" starter_javac_path)
  cmake_path(GET starter_javac_path PARENT_PATH starter_jdk_bin)
  set(starter_runtime_release "${Java_VERSION_MAJOR}")
  if(NOT CMAKE_CROSSCOMPILING)
    # A build for this machine: the newest JDK that serves (a release for
    # this machine, no early-access build), or the named one
    # (packaging/runtime_jdk.cmake); the build says which and why, and which
    # it passed over.
    include("${CMAKE_CURRENT_LIST_DIR}/runtime_jdk.cmake")
    cmake_path(GET starter_jdk_bin PARENT_PATH starter_compiling_jdk)
    starter_choose_runtime_jdk(starter_runtime_jdk starter_runtime_release starter_runtime_jdk_reason
                               NAMED "${STARTER_RUNTIME_JDK}" COMPILING "${starter_compiling_jdk}")
    message(STATUS "Bundled runtime: ${starter_runtime_jdk_reason}")
    set(starter_jdk_bin "${starter_runtime_jdk}/bin")
  elseif(STARTER_RUNTIME_JDK)
    set(starter_jdk_bin "${STARTER_RUNTIME_JDK}/bin")
    file(STRINGS "${STARTER_RUNTIME_JDK}/release" starter_runtime_release REGEX "^JAVA_VERSION=")
    string(REGEX REPLACE "^JAVA_VERSION=\"([0-9]+).*$" "\\1" starter_runtime_release "${starter_runtime_release}")
  endif()
  find_program(STARTER_JLINK jlink HINTS "${starter_jdk_bin}" NO_DEFAULT_PATH NO_CACHE)
  find_program(STARTER_JDEPS jdeps HINTS "${starter_jdk_bin}" NO_DEFAULT_PATH NO_CACHE)
  if(NOT STARTER_JLINK OR NOT STARTER_JDEPS)
    message(FATAL_ERROR "STARTER_BUNDLE_RUNTIME needs jlink and jdeps in ${starter_jdk_bin}")
  endif()
  # ---- Cross-build hook: the runtime of a cross build is the other
  # machine's (cross_target_jdk.cmake); its arguments go to make_runtime.cmake.
  set(starter_cross_runtime_arguments "")
  set(starter_cross_runtime_depends "")
  if(CMAKE_CROSSCOMPILING)
    include("${CMAKE_CURRENT_LIST_DIR}/cross_target_jdk.cmake")
  endif()
  # ---- End of the cross-build hook. ----

  set(starter_runtime_dir "${starter_packaging_dir}/jre")
  set(starter_runtime_modules "${starter_packaging_dir}/jre.modules")
  # The runtime's own module image is an output too, so that a runtime
  # removed by hand is made again.
  add_custom_command(
    OUTPUT "${starter_runtime_modules}" "${starter_runtime_dir}/lib/modules"
    COMMAND "${CMAKE_COMMAND}"
            "-DJAR=${STARTER_APP_JAR}" "-DJDEPS=${STARTER_JDEPS}" "-DJLINK=${STARTER_JLINK}"
            "-DRELEASE=${starter_runtime_release}" "-DOUTPUT=${starter_runtime_dir}"
            "-DMODULES=${starter_runtime_modules}" "-DSTRIP=${CMAKE_STRIP}"
            "-DOPTIONS=${starter_packaging_dir}/jre.options"
            ${starter_cross_runtime_arguments}
            -P "${CMAKE_CURRENT_LIST_DIR}/make_runtime.cmake"
    DEPENDS "${STARTER_APP_JAR}" ${starter_jar_target} "${CMAKE_CURRENT_LIST_DIR}/make_runtime.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/elf_files.cmake"
            ${starter_cross_runtime_depends}
    COMMENT "Making the bundled Java runtime with jlink"
    VERBATIM)
  add_custom_target(starter_bundled_runtime DEPENDS "${starter_runtime_modules}")
  list(APPEND starter_image_depends starter_bundled_runtime)
  set(starter_package_runtime_component runtime)
  include("${CMAKE_CURRENT_LIST_DIR}/class_archive.cmake")
endif()

# Everything the image needs, built by the default target, so that an install
# right after a plain build finds it all.
add_custom_target(starter_image ALL)
add_dependencies(starter_image ${starter_image_depends})

# The image. Only the components "image" and a runtime's go into the
# packages, so an install rule another part of the build may add never slips
# into them unnoticed.
install(TARGETS starter RUNTIME DESTINATION . COMPONENT image)
install(FILES "${STARTER_APP_JAR}" DESTINATION . RENAME "${STARTER_PACKAGE_FILE}" COMPONENT image)
if(STARTER_BUNDLE_RUNTIME)
  install(DIRECTORY "${starter_runtime_dir}/" DESTINATION "${STARTER_RUNTIME_DIRECTORY}" USE_SOURCE_PERMISSIONS
          COMPONENT runtime)
endif()

# What the desktop needs of the package besides the image: the icon in the
# hicolor theme (the drawing, and PNGs rendered from it at build time), the
# AppStream metadata, the manual page and Debian's copyright and changelog.
# The manual page is help2man's rendering of the launcher's own --help, with
# the sections the help has no room for from velmora.h2m, so the options it
# lists are the ones the launcher takes.
find_program(STARTER_RSVG_CONVERT rsvg-convert)
find_program(STARTER_HELP2MAN help2man)
find_program(STARTER_GZIP gzip)
if(NOT STARTER_RSVG_CONVERT OR NOT STARTER_HELP2MAN OR NOT STARTER_GZIP)
  message(FATAL_ERROR "The package's icons and manual page need rsvg-convert (librsvg2-bin), help2man and gzip: "
                      "scripts/install-deps.sh installs them")
endif()
set(STARTER_APPSTREAM_ID "com.nimbra.velmora")
set(starter_desktop_dir "${starter_packaging_dir}/desktop")
file(MAKE_DIRECTORY "${starter_desktop_dir}")
set(starter_desktop_outputs "")
foreach(size 48 128 256)
  set(png "${starter_desktop_dir}/icons/${size}x${size}/${STARTER_ICON_NAME}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${starter_desktop_dir}/icons/${size}x${size}"
    COMMAND "${STARTER_RSVG_CONVERT}" --width ${size} --height ${size} --output "${png}"
            "${CMAKE_CURRENT_LIST_DIR}/velmora.svg"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/velmora.svg"
    COMMENT "Rendering the ${size} pixel icon"
    VERBATIM)
  list(APPEND starter_desktop_outputs "${png}")
  install(FILES "${png}" DESTINATION usr/share/icons/hicolor/${size}x${size}/apps
          COMPONENT deb_integration EXCLUDE_FROM_ALL)
endforeach()
# help2man names the page after the program it runs, and the launcher's help
# names the file it was started as: a link called velmora. A cross-built
# launcher runs here only under the build's emulator, so the link names a
# script that starts it there under the name it was called by.
set(starter_help_program "$<TARGET_FILE:starter>")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 starter_emulator)
  set(starter_help_program "${starter_packaging_dir}/cross/starter-help")
  file(GENERATE OUTPUT "${starter_help_program}"
       CONTENT "#!/bin/sh\nexec '${starter_emulator}' -0 \"$0\" '$<TARGET_FILE:starter>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
add_custom_command(
  OUTPUT "${starter_desktop_dir}/velmora.1.gz"
  COMMAND "${CMAKE_COMMAND}" -E create_symlink "${starter_help_program}" "${starter_desktop_dir}/${STARTER_COMMAND_NAME}"
  COMMAND "${STARTER_HELP2MAN}" --no-info --no-discard-stderr "--version-string=${PROJECT_VERSION}"
          "--include=${CMAKE_CURRENT_LIST_DIR}/velmora.h2m" --section=1 "--source=Velmora ${PROJECT_VERSION}"
          "--manual=User Commands" --output "${starter_desktop_dir}/velmora.1"
          "${starter_desktop_dir}/${STARTER_COMMAND_NAME}"
  COMMAND "${STARTER_GZIP}" -9nf "${starter_desktop_dir}/velmora.1"
  DEPENDS starter "${CMAKE_CURRENT_LIST_DIR}/velmora.h2m"
  COMMENT "Making the manual page velmora(1) from the launcher's help"
  VERBATIM)
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${starter_desktop_dir}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${starter_desktop_dir}/changelog.gz"
  COMMAND "${STARTER_GZIP}" -9nc "${starter_desktop_dir}/changelog" > "${starter_desktop_dir}/changelog.gz"
  DEPENDS "${starter_desktop_dir}/changelog"
  VERBATIM)
list(APPEND starter_desktop_outputs "${starter_desktop_dir}/velmora.1.gz" "${starter_desktop_dir}/changelog.gz")
add_custom_target(starter_desktop_files ALL DEPENDS ${starter_desktop_outputs})
configure_file("${CMAKE_CURRENT_LIST_DIR}/velmora.metainfo.xml.in"
               "${starter_desktop_dir}/${STARTER_APPSTREAM_ID}.metainfo.xml" @ONLY)

install(FILES "${CMAKE_CURRENT_LIST_DIR}/velmora.svg" DESTINATION usr/share/icons/hicolor/scalable/apps
        RENAME "${STARTER_ICON_NAME}.svg" COMPONENT deb_integration EXCLUDE_FROM_ALL)
install(FILES "${starter_desktop_dir}/${STARTER_APPSTREAM_ID}.metainfo.xml" DESTINATION usr/share/metainfo
        COMPONENT deb_integration EXCLUDE_FROM_ALL)
install(FILES "${starter_desktop_dir}/velmora.1.gz" DESTINATION usr/share/man/man1
        COMPONENT deb_integration EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${starter_desktop_dir}/changelog.gz"
        DESTINATION usr/share/doc/velmora COMPONENT deb_integration EXCLUDE_FROM_ALL)
# lintian's overrides: those of every .deb, and those of the bundled runtime
# where there is one.
set(starter_lintian_overrides_parts "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides")
if(STARTER_BUNDLE_RUNTIME)
  list(APPEND starter_lintian_overrides_parts "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides.runtime")
  # A JDK that ships FreeType of its own builds in its other libraries too.
  if(EXISTS "${starter_jdk_bin}/../lib/libfreetype.so")
    list(APPEND starter_lintian_overrides_parts "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides.runtime-libraries")
  endif()
endif()
set(starter_lintian_overrides "")
foreach(part IN LISTS starter_lintian_overrides_parts)
  file(READ "${part}" part_text)
  string(APPEND starter_lintian_overrides "${part_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${part}")
endforeach()
file(CONFIGURE OUTPUT "${starter_desktop_dir}/lintian-overrides" CONTENT "${starter_lintian_overrides}" @ONLY)
install(FILES "${starter_desktop_dir}/lintian-overrides" DESTINATION usr/share/lintian/overrides
        RENAME velmora COMPONENT deb_integration EXCLUDE_FROM_ALL)

# What only the .deb brings: the command on PATH and the desktop entry. The
# command is a symbolic link, so the launcher, which finds its directory from
# its resolved executable, still finds velmora.jar and jre/ beside the real
# file. The link is absolute, as links from one top-level directory into
# another are on Debian.
file(MAKE_DIRECTORY "${starter_packaging_dir}/deb")
file(CREATE_LINK "${starter_deb_image_dir}/starter" "${starter_packaging_dir}/deb/${STARTER_COMMAND_NAME}" SYMBOLIC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/velmora.desktop.in"
               "${starter_packaging_dir}/deb/${STARTER_DESKTOP_ENTRY}.desktop" @ONLY)
install(FILES "${starter_packaging_dir}/deb/${STARTER_COMMAND_NAME}"
        DESTINATION usr/bin COMPONENT deb_integration EXCLUDE_FROM_ALL)
install(FILES "${starter_packaging_dir}/deb/${STARTER_DESKTOP_ENTRY}.desktop"
        DESTINATION usr/share/applications COMPONENT deb_integration EXCLUDE_FROM_ALL)

# Without a bundled runtime the .deb brings jre/ as a link to the system's
# default runtime, the first place the launcher looks: a `java` on PATH is
# /usr/bin/java there, whose grandparent /usr holds no runtime. The link is
# installed with the image, at /opt/velmora/jre. (cpack reads the setting as
# a variable: its scripts run without policies, where if(ON) is a variable.)
set(CPACK_STARTER_BUNDLE_RUNTIME "${STARTER_BUNDLE_RUNTIME}")
set(CPACK_STARTER_PACKAGE_RUNTIME_COMPONENT "${starter_package_runtime_component}")
if(NOT STARTER_BUNDLE_RUNTIME)
  file(CREATE_LINK "/usr/lib/jvm/default-java" "${starter_packaging_dir}/deb/${STARTER_RUNTIME_DIRECTORY}" SYMBOLIC)
  install(FILES "${starter_packaging_dir}/deb/${STARTER_RUNTIME_DIRECTORY}" DESTINATION .
          COMPONENT deb_system_runtime EXCLUDE_FROM_ALL)
endif()

# Read by cpack once per generator: lays each package out and gives the .deb
# its dependencies.
configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in"
               "${starter_packaging_dir}/cpack_project.cmake.configured" @ONLY)
file(GENERATE OUTPUT "${starter_packaging_dir}/cpack_project.cmake"
     INPUT "${starter_packaging_dir}/cpack_project.cmake.configured")

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Debian's synopsis does not start with the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop application started by its own native launcher")
set(CPACK_PACKAGE_DESCRIPTION
    "The Velmora desktop application with its native launcher, starter.")
set(CPACK_PACKAGE_CONTACT "${STARTER_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB TGZ)
# A cross build's packages are for the machine it builds for: the .deb's
# architecture is Debian's name of that machine (dpkg would name this one),
# and the tarball's name says the processor, which "Linux" alone leaves to
# be x86-64.
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture "--target-type=${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_TARGET_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE starter_architecture_status)
  if(NOT starter_architecture_status EQUAL 0 OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${starter_packaging_dir}/cpack_project.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The tarball unpacks into one directory, the image itself.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
# The .rpm, made beside the .deb when rpmbuild is there.
include("${CMAKE_CURRENT_LIST_DIR}/rpm.cmake")
include(CPack)
