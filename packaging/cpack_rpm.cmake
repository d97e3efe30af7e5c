# Read by cpack for the .rpm (from cpack_project.cmake). Lays the package out
# like the .deb and gives it its requirements.

# deb_integration is everything the .deb adds outside the image (the command
# link, the desktop entry and the rest); the .rpm carries the same.
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_STARTER_BINARY_DIR};${CPACK_STARTER_PROJECT_NAME};image;${CPACK_STARTER_IMAGE_DIR}"
    "${CPACK_STARTER_BINARY_DIR};${CPACK_STARTER_PROJECT_NAME};deb_integration;/")
if(CPACK_STARTER_PACKAGE_RUNTIME_COMPONENT)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
       "${CPACK_STARTER_BINARY_DIR};${CPACK_STARTER_PROJECT_NAME};${CPACK_STARTER_PACKAGE_RUNTIME_COMPONENT};${CPACK_STARTER_IMAGE_DIR}")
endif()
if(NOT CPACK_STARTER_BUNDLE_RUNTIME)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS
       "${CPACK_STARTER_BINARY_DIR};${CPACK_STARTER_PROJECT_NAME};rpm_system_runtime;${CPACK_STARTER_IMAGE_DIR}")
endif()
# Not relocatable: the command link and the desktop entry name /opt/velmora.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CPACK_STARTER_RPM_DIRECTORIES_SCRIPT}")

# Its requirements, computed from the image once it is staged
# (package_depends.cmake). Without a bundled runtime, a whole Java runtime
# of 17 or later besides: `java` is what the full (not headless) runtimes
# provide on both families, but Fedora's carry the epoch 1
# (java-17-openjdk provides java = 1:17..., java-1.8.0-openjdk
# java = 1:1.8.0) and openSUSE's none (java = 17). So either java >= 1:17,
# or java >= 17 from a package whose java has no epoch, which keeps an old
# Fedora runtime, epoch 1 and version 1.8.0, from passing as 17.
set(CPACK_STARTER_RPM_JAVA_REQUIREMENT "(java >= 1:17 or (java >= 17 with java < 1:0))")
list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake")
# CPack keeps Suggests only if `${RPM_EXECUTABLE} --suggests` works, and
# CMake 3.25 never sets RPM_EXECUTABLE.
find_program(RPM_EXECUTABLE rpm)
