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
#   TIME       the modification time (seconds since the epoch) of the jar as
#              the packages install it
cmake_minimum_required(VERSION 3.25)

file(REMOVE "${OUTPUT}")
file(REMOVE_RECURSE "${IMAGE}")
if(EXISTS "${RECORDING}/lib/modules")
  # The image as the class list's training run has it, the twin as its
  # runtime. The configuration holds the jar's size and modification time,
  # which the install script's create compares with the jar as installed
  # (its path may differ): the jar is a copy with the installed one's time.
  file(MAKE_DIRECTORY "${IMAGE}")
  file(COPY_FILE "${STARTER}" "${IMAGE}/starter")
  file(CHMOD "${IMAGE}/starter" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                            WORLD_READ WORLD_EXECUTE)
  file(COPY_FILE "${JAR}" "${IMAGE}/velmora.jar")
  execute_process(COMMAND touch "--date=@${TIME}" "${IMAGE}/velmora.jar" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "touch --date=@${TIME} failed on ${IMAGE}/velmora.jar")
  endif()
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
