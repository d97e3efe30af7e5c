# The application's classes in a class-data archive, for the packages that
# install the image at a fixed place (the .deb and the .rpm, at /opt/velmora).
#
# A class-data archive that holds the application's classes is bound to the
# class path it was dumped with: the jar's absolute path, size and
# modification time. So the build records only which classes a run of the
# application loads (the class list of a training run, made by train.sh
# under a private X server, up to the application's settling after its
# windows are mapped), and the package's install script dumps the
# archive from it for the jar as installed (dump_archive.sh, in the image at
# jre/lib/velmora/). That archive is a layer on the runtime's archive of its
# own classes, named by an option built into a runtime made for the fixed
# place (jre-fixed, make_runtime.cmake's INSTALLED_AT): should the jar no
# longer match, the runtime drops the layer alone. The tarball, unpacked
# anywhere, and `cmake --install` keep the runtime made for any place, with
# the JDK's archive only, which holds no path.
#
# Included from packaging/packaging.cmake with the bundled runtime, before
# CPack; uses its variables.

option(STARTER_CLASS_ARCHIVE
       "Packages that install at a fixed place dump a class-data archive of the application's classes" ON)
set(STARTER_TRAINING_COMMAND "" CACHE STRING
    "Shell command of the training run that records the application's classes (default: start the image's launcher under Xvfb and end it once the application has settled)")
set(STARTER_TRAINING_TIME_LIMIT 60 CACHE STRING "Seconds after which the training run is ended")
set(STARTER_TRAINING_QUIET_TIME 2 CACHE STRING
    "Seconds without a new class, after a window is mapped, that end the default training run")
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
              "${STARTER_TRAINING_TIME_LIMIT}" "${STARTER_TRAINING_QUIET_TIME}"
      DEPENDS starter "${STARTER_APP_JAR}" ${starter_jar_target} "${starter_runtime_modules}"
              "${CMAKE_CURRENT_LIST_DIR}/train.sh" "${CMAKE_CURRENT_LIST_DIR}/xvfb.sh"
      COMMENT "Recording the classes of a training run of the application"
      VERBATIM)
  endif()
  add_custom_target(starter_class_list DEPENDS "${starter_class_list}")
  list(APPEND starter_image_depends starter_class_list)

  # The module that loads the listed classes for the install script's dump,
  # linked into the fixed-place runtime. --release 17 as the demo's classes.
  include(UseJava)
  set(Java_JAR_EXECUTABLE ${STARTER_REPRODUCIBLE_JAR})
  set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all)
  add_jar(starter_class_loader_jar
    SOURCES
      "${CMAKE_CURRENT_LIST_DIR}/classlist/module-info.java"
      "${CMAKE_CURRENT_LIST_DIR}/classlist/velmora/classlist/LoadClasses.java"
    OUTPUT_NAME velmora.classlist
    OUTPUT_DIR "${starter_packaging_dir}")
  get_target_property(starter_class_loader starter_class_loader_jar JAR_FILE)

  # The runtime for /opt/velmora/jre: the one above, with the layer's option
  # and the loader module, and a JDK archive of the JDK's classes the
  # training run loaded.
  set(starter_fixed_runtime_dir "${starter_packaging_dir}/jre-fixed")
  set(starter_fixed_runtime_modules "${starter_packaging_dir}/jre-fixed.modules")
  # Its twin that records the AOT configuration, made beside it when its
  # archive is an AOT cache (app_archive.cmake); a cross build makes none.
  set(starter_recording_runtime_dir "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(starter_recording_runtime_dir "${starter_packaging_dir}/jre-recording")
  endif()
  add_custom_command(
    OUTPUT "${starter_fixed_runtime_modules}" "${starter_fixed_runtime_dir}/lib/modules"
    COMMAND "${CMAKE_COMMAND}"
            "-DJAR=${STARTER_APP_JAR}" "-DJDEPS=${STARTER_JDEPS}" "-DJLINK=${STARTER_JLINK}"
            "-DRELEASE=${starter_runtime_release}" "-DOUTPUT=${starter_fixed_runtime_dir}"
            "-DMODULES=${starter_fixed_runtime_modules}" "-DSTRIP=${CMAKE_STRIP}"
            "-DOPTIONS=${starter_packaging_dir}/jre-fixed.options"
            "-DINSTALLED_AT=${starter_deb_image_dir}/${STARTER_RUNTIME_DIRECTORY}" "-DLOADER=${starter_class_loader}"
            "-DCLASS_LIST=${starter_class_list}" "-DRECORDING=${starter_recording_runtime_dir}"
            ${starter_cross_runtime_arguments}
            -P "${CMAKE_CURRENT_LIST_DIR}/make_runtime.cmake"
    DEPENDS "${STARTER_APP_JAR}" ${starter_jar_target} "${CMAKE_CURRENT_LIST_DIR}/make_runtime.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/elf_files.cmake" "${CMAKE_CURRENT_LIST_DIR}/app_archive.cmake"
            ${starter_cross_runtime_depends}
            starter_class_loader_jar "${starter_class_loader}" starter_class_list "${starter_class_list}"
    COMMENT "Making the bundled Java runtime for /opt/velmora with jlink"
    VERBATIM)
  add_custom_target(starter_fixed_runtime DEPENDS "${starter_fixed_runtime_modules}")
  list(APPEND starter_image_depends starter_fixed_runtime)

  # The AOT configuration, for a runtime whose archive is an AOT cache: a
  # second training run, of the image with the recording twin as its
  # runtime (the class list's run is of the runtime made for any place).
  set(starter_aot_configuration "${starter_packaging_dir}/velmora.aotconf")
  if(NOT CMAKE_CROSSCOMPILING)
    add_custom_command(
      OUTPUT "${starter_aot_configuration}.stamp"
      COMMAND "${CMAKE_COMMAND}" -E env "STARTER_TRAINING_COMMAND=${STARTER_TRAINING_COMMAND}"
              "${CMAKE_COMMAND}" "-DSTARTER=$<TARGET_FILE:starter>" "-DJAR=${STARTER_APP_JAR}"
              "-DRECORDING=${starter_recording_runtime_dir}" "-DTRAIN=${CMAKE_CURRENT_LIST_DIR}/train.sh"
              "-DIMAGE=${starter_packaging_dir}/training-aot" "-DOUTPUT=${starter_aot_configuration}"
              "-DSTAMP=${starter_aot_configuration}.stamp" "-DTIME_LIMIT=${STARTER_TRAINING_TIME_LIMIT}"
              "-DQUIET_TIME=${STARTER_TRAINING_QUIET_TIME}" "-DTIME=${STARTER_SOURCE_DATE_EPOCH}"
              -P "${CMAKE_CURRENT_LIST_DIR}/aot_configuration.cmake"
      DEPENDS starter "${STARTER_APP_JAR}" ${starter_jar_target} starter_fixed_runtime "${starter_fixed_runtime_modules}"
              "${CMAKE_CURRENT_LIST_DIR}/train.sh" "${CMAKE_CURRENT_LIST_DIR}/xvfb.sh"
              "${CMAKE_CURRENT_LIST_DIR}/aot_configuration.cmake"
      COMMENT "Recording the AOT configuration of a training run of the application, for an AOT cache"
      VERBATIM)
    add_custom_target(starter_aot_configuration DEPENDS "${starter_aot_configuration}.stamp")
    list(APPEND starter_image_depends starter_aot_configuration)
  endif()

  install(DIRECTORY "${starter_fixed_runtime_dir}/" DESTINATION "${STARTER_RUNTIME_DIRECTORY}" USE_SOURCE_PERMISSIONS
          COMPONENT fixed_runtime EXCLUDE_FROM_ALL)
  install(FILES "${starter_class_list}" DESTINATION "${STARTER_RUNTIME_DIRECTORY}/lib/velmora" RENAME classlist
          COMPONENT fixed_runtime EXCLUDE_FROM_ALL)
  install(PROGRAMS "${starter_packaging_dir}/dump_archive.sh" DESTINATION "${STARTER_RUNTIME_DIRECTORY}/lib/velmora"
          COMPONENT fixed_runtime EXCLUDE_FROM_ALL)
  # Only a runtime whose archive is an AOT cache has one.
  install(FILES "${starter_aot_configuration}" DESTINATION "${STARTER_RUNTIME_DIRECTORY}/lib/velmora"
          RENAME aot-configuration COMPONENT fixed_runtime EXCLUDE_FROM_ALL OPTIONAL)
  set(starter_package_runtime_component fixed_runtime)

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
