# Run by cpack (CPACK_PRE_BUILD_SCRIPTS, added by cpack_project.cmake for
# the .deb and the .rpm) once the package's files are staged: the package's
# dependencies, computed from the ELF files of the image as staged, the
# launcher and, with a bundled runtime, every program and library of the
# runtime. The runtime's own libraries are found beside it and are no
# dependency.
#
# - The .deb: dpkg-shlibdeps over those files, then what the runtime loads
#   by name (below); without a bundled runtime, Debian's default runtime.
# - The .rpm: rpm's automatic requirements (elfdeps) of those files, less
#   what the image's own libraries provide, then what the runtime loads by
#   name; without a bundled runtime, a Java runtime (cpack_rpm.cmake).
#
# Besides what they link against, the runtime's toolkit libraries load some
# libraries by name with dlopen, which no ELF dependency shows. Each of those
# that a library of the image names becomes a dependency of the strength
# its use asks for: a window needs fontconfig (the font manager stops with
# "Fontconfig head is null" without it); the rest serve optional features.
#   soname|Debian package|Debian field|rpm tag|what for
set(starter_loaded_by_name
    "libfontconfig.so.1|libfontconfig1|Depends|Requires|fonts, needed for any window"
    "libXrandr.so.2|libxrandr2|Recommends|Suggests|screen sizes and display modes"
    "libXinerama.so.1|libxinerama1|Recommends|Suggests|windows across several monitors"
    "libXcomposite.so.1|libxcomposite1|Suggests|Suggests|screen capture under a compositor (Robot)"
    "libGL.so.1|libgl1|Suggests|Suggests|the OpenGL pipeline, when asked for"
    "libcups.so.2|libcups2|Suggests|Suggests|printing"
    "libgtk-3.so.0|libgtk-3-0|Suggests|Suggests|the GTK look and feel"
    "libgio-2.0.so.0|libglib2.0-0|Suggests|Suggests|the desktop's proxy settings and default browser"
    "libpipewire-0.3.so.0|libpipewire-0.3-0|Suggests|Suggests|screen capture on Wayland")

# cpack runs its scripts without policies: these need today's (a link to a
# directory, the system runtime's jre, is not followed; quoted words are
# not variables; IN_LIST).
cmake_policy(VERSION 3.25)

set(image "${CPACK_TEMPORARY_DIRECTORY}${CPACK_STARTER_IMAGE_DIR}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${image}/*")
list(SORT staged)
include("${CMAKE_CURRENT_LIST_DIR}/elf_files.cmake")
starter_elf_files(elf_files ${staged})
set(private_directories "")
set(private_libraries "")
foreach(file IN LISTS elf_files)
  if(file MATCHES "\\.so(\\.[0-9]+)*$")
    cmake_path(GET file PARENT_PATH directory)
    cmake_path(GET file FILENAME name)
    list(APPEND private_directories "${directory}")
    list(APPEND private_libraries "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES private_directories)
if(NOT elf_files)
  message(FATAL_ERROR "No ELF file staged in ${image}")
endif()

# The sonames the image's libraries name as strings, each once.
set(named "")
foreach(file IN LISTS elf_files)
  if(file MATCHES "\\.so$")
    file(STRINGS "${file}" strings REGEX "^lib[A-Za-z0-9_.+-]*\\.so\\.[0-9]+$")
    list(APPEND named ${strings})
  endif()
endforeach()
list(REMOVE_DUPLICATES named)
set(loaded_by_name "")
foreach(entry IN LISTS starter_loaded_by_name)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 soname)
  if(soname IN_LIST named AND NOT soname IN_LIST private_libraries)
    list(APPEND loaded_by_name "${entry}")
  endif()
endforeach()

# The packed relative relocations of an executable need glibc 2.36, which
# neither dpkg-shlibdeps nor elfdeps read from the version it requires for
# them.
set(needs_packed_relocations FALSE)
foreach(file IN LISTS elf_files)
  file(STRINGS "${file}" packed LIMIT_COUNT 1 REGEX "^GLIBC_ABI_DT_RELR$")
  if(packed)
    set(needs_packed_relocations TRUE)
  endif()
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR "The .deb needs dpkg-shlibdeps (Debian's dpkg-dev) for its dependencies")
  endif()
  # dpkg-shlibdeps runs in a source package's top directory, and takes the
  # directory holding DEBIAN for the root of the package the files are in
  # (their $ORIGIN run paths lead there). DEBIAN goes again before cpack
  # lists the files to pack.
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(WRITE "${work}/debian/control" "")
  file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/DEBIAN")
  set(arguments -O)
  foreach(directory IN LISTS private_directories)
    list(APPEND arguments "-l${directory}")
  endforeach()
  foreach(file IN LISTS elf_files)
    list(APPEND arguments "-e${file}")
  endforeach()
  # For a cross build, the libraries and their symbols files are those of the
  # package's architecture (multiarch installs them beside this machine's).
  set(architecture "")
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(architecture "DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${architecture} "${dpkg_shlibdeps}" ${arguments}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}/DEBIAN" "${work}")
  if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps failed on the image: ${errors}")
  endif()
  set(depends "${CMAKE_MATCH_1}")
  if(needs_packed_relocations AND depends MATCHES "libc6 \\(>= ([0-9.]+)\\)" AND CMAKE_MATCH_1 VERSION_LESS 2.36)
    string(REGEX REPLACE "libc6 \\(>= [0-9.]+\\)" "libc6 (>= 2.36)" depends "${depends}")
  endif()
  set(recommends "")
  set(suggests "")
  foreach(entry IN LISTS loaded_by_name)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 1 package)
    list(GET fields 2 field)
    string(TOLOWER "${field}" field)
    if(field STREQUAL "depends")
      string(APPEND depends ", ${package}")
    else()
      list(APPEND ${field} "${package}")
    endif()
  endforeach()
  # Without a bundled runtime, jre/ links to Debian's default runtime, which
  # default-jre brings: the whole one, as a window needs more than the
  # headless part. Its version 2:1.17 is Java 17.
  if(NOT CPACK_STARTER_BUNDLE_RUNTIME)
    string(APPEND depends ", default-jre (>= 2:1.17)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  list(JOIN suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # What rpmbuild would find on Fedora: each file's libraries by soname and
  # the symbol versions it uses (glibc's GLIBC_ABI_DT_RELR among them, for
  # the packed relocations), and what the image's own libraries provide.
  execute_process(
    COMMAND "${CPACK_STARTER_ELFDEPS}" --requires ${elf_files}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE required
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR required STREQUAL "")
    message(FATAL_ERROR "rpm's elfdeps found no requirements of the image: ${errors}")
  endif()
  set(provided "")
  set(libraries "")
  foreach(file IN LISTS elf_files)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND libraries "${file}")
    endif()
  endforeach()
  if(libraries)
    execute_process(
      COMMAND "${CPACK_STARTER_ELFDEPS}" --provides ${libraries}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE provided
      ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "rpm's elfdeps failed on the image's libraries: ${errors}")
    endif()
  endif()
  # A capability's library: "libjvm.so" of "libjvm.so(SUNWprivate_1.1)(64bit)".
  set(own "")
  string(REPLACE "\n" ";" provided "${provided}")
  foreach(capability IN LISTS provided)
    string(REGEX REPLACE "\\(.*$" "" library "${capability}")
    list(APPEND own "${library}")
  endforeach()
  list(APPEND own ${private_libraries})
  set(requires "")
  set(bits "")
  string(REPLACE "\n" ";" required "${required}")
  foreach(capability IN LISTS required)
    string(REGEX REPLACE "\\(.*$" "" library "${capability}")
    if(capability STREQUAL "" OR library IN_LIST own)
      continue()
    endif()
    list(APPEND requires "${capability}")
    if(capability MATCHES "\\(64bit\\)$")
      set(bits "(64bit)")
    endif()
  endforeach()
  set(suggests "")
  foreach(entry IN LISTS loaded_by_name)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 soname)
    list(GET fields 3 tag)
    if(tag STREQUAL "Requires")
      list(APPEND requires "${soname}()${bits}")
    else()
      list(APPEND suggests "${soname}()${bits}")
    endif()
  endforeach()
  if(NOT CPACK_STARTER_BUNDLE_RUNTIME)
    list(APPEND requires "${CPACK_STARTER_RPM_JAVA_REQUIREMENT}")
  endif()
  list(REMOVE_DUPLICATES requires)
  list(SORT requires)
  list(SORT suggests)
  list(JOIN requires ", " CPACK_RPM_PACKAGE_REQUIRES)
  if(suggests)
    list(JOIN suggests ", " CPACK_RPM_PACKAGE_SUGGESTS)
  endif()
endif()
