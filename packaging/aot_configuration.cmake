# The AOT configuration of the packages' runtime, when its archive is an AOT
# cache (make_runtime.cmake made its recording twin): a training run of the
# image with that twin as its runtime, by train.sh --aot-configuration,
# which the install script creates the cache from (dump_archive.sh). With
# any other kind of archive, or when the run records nothing, no
# configuration: the packages ship none.
#
# Run with cmake -P and these variables:
#   STARTER    the launcher
#   JAR        the application's jar
#   RECORDING  the recording twin's directory (make_runtime.cmake's RECORDING)
#   TRAIN      packaging/train.sh
#   IMAGE      a directory for the training image, made again
#   OUTPUT     the configuration to write, removed when there is none
#   STAMP      a file touched when done
#   TIME_LIMIT, QUIET_TIME  train.sh's
cmake_minimum_required(VERSION 3.25)

file(REMOVE "${OUTPUT}")
file(REMOVE_RECURSE "${IMAGE}")
if(EXISTS "${RECORDING}/lib/modules")
  # The image as the class list's training run has it, the twin as its
  # runtime: the configuration holds the jar's path, which the install
  # script's create takes for the jar as installed.
  file(MAKE_DIRECTORY "${IMAGE}")
  file(COPY_FILE "${STARTER}" "${IMAGE}/starter")
  file(CHMOD "${IMAGE}/starter" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                            WORLD_READ WORLD_EXECUTE)
  file(CREATE_LINK "${JAR}" "${IMAGE}/velmora.jar" SYMBOLIC)
  file(CREATE_LINK "${RECORDING}" "${IMAGE}/jre" SYMBOLIC)
  execute_process(
    COMMAND "${TRAIN}" --or-empty --aot-configuration "${IMAGE}" "${OUTPUT}" "${TIME_LIMIT}" "${QUIET_TIME}"
    RESULT_VARIABLE status)
  file(REMOVE_RECURSE "${IMAGE}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "train.sh failed (${status})")
  endif()
  if(EXISTS "${OUTPUT}")
    file(SIZE "${OUTPUT}" size)
    if(size EQUAL 0)
      file(REMOVE "${OUTPUT}")
    endif()
  endif()
endif()
file(TOUCH "${STAMP}")
