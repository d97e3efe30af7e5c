# The application's classes in the class-data archive of the packages that
# install the image at a fixed place (the .deb, at /opt/velmora).
#
# A class-data archive that holds the application's classes is bound to the
# class path it was dumped with: the jar's absolute path, size and
# modification time. So the build records only which classes a run of the
# application loads (the class list of a training run, made by train.sh
# under a private X server), and the package's install script dumps the
# archive from it for the jar as installed (dump_archive.sh, in the image at
# jre/lib/velmora/). The tarball, unpacked anywhere, keeps the runtime's own
# archive, which holds no path.
#
# Included from packaging/CMakeLists.txt with the bundled runtime, before
# CPack; uses its variables.

option(STARTER_CLASS_ARCHIVE
       "Packages that install at a fixed place dump a class-data archive of the application's classes" ON)
set(STARTER_TRAINING_COMMAND "" CACHE STRING
    "Shell command of the training run that records the application's classes (default: start the image's launcher under Xvfb and end it at the first window)")
set(STARTER_TRAINING_TIME_LIMIT 60 CACHE STRING "Seconds after which the training run is ended")
set(STARTER_CLASS_LIST "" CACHE FILEPATH
    "A class list to use instead of a training run (one made by an earlier build: packaging/velmora.classlist)")

if(STARTER_CLASS_ARCHIVE)
  set(starter_training_image "${starter_packaging_dir}/training")
  set(starter_class_list "${starter_packaging_dir}/velmora.classlist")
  if(STARTER_CLASS_LIST)
    # A list kept by the packager: no training run, and the same list in
    # every build.
    add_custom_command(
      OUTPUT "${starter_class_list}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${STARTER_CLASS_LIST}" "${starter_class_list}"
      DEPENDS "${STARTER_CLASS_LIST}"
      VERBATIM)
  else()
    # The training image is the one being built: the launcher (copied, as it
    # finds its directory from its own file), the jar and the runtime.
    add_custom_command(
      OUTPUT "${starter_class_list}"
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${starter_training_image}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${starter_training_image}"
      COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:starter>" "${starter_training_image}/starter"
      COMMAND "${CMAKE_COMMAND}" -E create_symlink "${STARTER_APP_JAR}" "${starter_training_image}/velmora.jar"
      COMMAND "${CMAKE_COMMAND}" -E create_symlink "${starter_runtime_dir}" "${starter_training_image}/jre"
      COMMAND "${CMAKE_COMMAND}" -E env "STARTER_TRAINING_COMMAND=${STARTER_TRAINING_COMMAND}"
              "${CMAKE_CURRENT_LIST_DIR}/train.sh" --or-empty "${starter_training_image}" "${starter_class_list}"
              "${STARTER_TRAINING_TIME_LIMIT}"
      DEPENDS starter "${STARTER_APP_JAR}" ${starter_jar_target} "${starter_runtime_modules}"
              "${CMAKE_CURRENT_LIST_DIR}/train.sh"
      COMMENT "Recording the classes of a training run of the application"
      VERBATIM)
  endif()
  add_custom_target(starter_class_list DEPENDS "${starter_class_list}")
  list(APPEND starter_image_depends starter_class_list)

  install(FILES "${starter_class_list}" DESTINATION jre/lib/velmora RENAME classlist COMPONENT image)
  install(PROGRAMS "${CMAKE_CURRENT_LIST_DIR}/dump_archive.sh" DESTINATION jre/lib/velmora COMPONENT image)

  # The install scripts of the fixed-location packages.
  set(starter_fixed_image_dir "${starter_deb_image_dir}")
  foreach(script postinst prerm)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/${script}.in" "${starter_packaging_dir}/scripts/${script}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${starter_packaging_dir}/scripts/postinst;${starter_packaging_dir}/scripts/prerm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE "${starter_packaging_dir}/scripts/postinst")
  set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE "${starter_packaging_dir}/scripts/prerm")
endif()
