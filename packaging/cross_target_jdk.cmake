# The bundled runtime of a cross build (the aarch64 presets): jlink of this
# machine's JDK links the modules of the other machine's JDK, which is never
# installed here, only unpacked from its packages; the runtime made of them
# is stripped by the cross build's binutils and dumps its class-data archives
# under the build's emulator (cross_runtime.cmake, through make_runtime.cmake).
#
# Included from packaging/packaging.cmake with the bundled runtime in a cross
# build, once STARTER_JLINK is found; uses its variables and sets
#   starter_cross_runtime_arguments  what make_runtime.cmake is run with
#   starter_cross_runtime_depends    what its runtimes are made again after

set(STARTER_TARGET_JDK "" CACHE PATH
    "Cross build with the bundled runtime: the JDK of the machine the packages are for, unpacked from its packages (for arm64, Debian's openjdk-17-jdk-headless:arm64 and openjdk-17-jre-headless:arm64 unpacked with dpkg-deb -x into one directory D: D/usr/lib/jvm/java-17-openjdk-arm64)")
string(CONCAT starter_target_jdk_howto
    "apt-get download openjdk-17-jdk-headless:arm64=V openjdk-17-jre-headless:arm64=V, where V is the version of "
    "this machine's openjdk-17-jdk-headless, unpack both with dpkg-deb -x into one directory D, and configure with "
    "-DSTARTER_TARGET_JDK=D/usr/lib/jvm/java-17-openjdk-arm64 (docs/shipping.md, \"arm64 packages with the bundled runtime\")")
if(NOT STARTER_TARGET_JDK)
  message(FATAL_ERROR "A cross build's bundled runtime is linked from the other machine's JDK, which "
                      "STARTER_TARGET_JDK names: ${starter_target_jdk_howto}")
endif()
if(NOT EXISTS "${STARTER_TARGET_JDK}/jmods/java.base.jmod")
  message(FATAL_ERROR "STARTER_TARGET_JDK (${STARTER_TARGET_JDK}) holds no jmods/java.base.jmod: "
                      "${starter_target_jdk_howto}")
endif()

# jlink links modules of its own version only: the same update, and for
# Debian's JDKs the same package version (the release files say it), so that
# the runtime is the one the other machine's package of that version is.
find_program(STARTER_JMOD jmod HINTS "${starter_jdk_bin}" NO_DEFAULT_PATH NO_CACHE)
if(NOT STARTER_JMOD)
  message(FATAL_ERROR "The cross build's bundled runtime needs jmod beside ${STARTER_JLINK}")
endif()
execute_process(COMMAND "${STARTER_JLINK}" --version OUTPUT_VARIABLE starter_jlink_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE starter_version_status)
execute_process(COMMAND "${STARTER_JMOD}" describe "${STARTER_TARGET_JDK}/jmods/java.base.jmod"
                OUTPUT_VARIABLE starter_target_version ERROR_QUIET)
string(REGEX MATCH "java\\.base@([^\n]+)" starter_target_version "${starter_target_version}")
set(starter_target_version "${CMAKE_MATCH_1}")
cmake_path(GET starter_jdk_bin PARENT_PATH starter_host_jdk)
set(starter_host_release "")
set(starter_target_release "")
if(EXISTS "${starter_host_jdk}/release" AND EXISTS "${STARTER_TARGET_JDK}/release")
  file(STRINGS "${starter_host_jdk}/release" starter_host_release REGEX "^JAVA_RUNTIME_VERSION=")
  file(STRINGS "${STARTER_TARGET_JDK}/release" starter_target_release REGEX "^JAVA_RUNTIME_VERSION=")
endif()
if(NOT starter_version_status EQUAL 0 OR starter_target_version STREQUAL ""
   OR NOT starter_jlink_version STREQUAL starter_target_version
   OR NOT starter_host_release STREQUAL starter_target_release)
  message(FATAL_ERROR
          "The cross build's bundled runtime needs this machine's jlink and the other machine's jmods of one "
          "version: jlink ${starter_jlink_version} (${starter_host_jdk}, ${starter_host_release}), java.base "
          "${starter_target_version} (${STARTER_TARGET_JDK}, ${starter_target_release}). Either unpack the other "
          "machine's JDK of this machine's version (${starter_target_jdk_howto}), or give this machine's JDK of "
          "the other's version: its openjdk-17-jdk-headless and openjdk-17-jre-headless of that version, "
          "unpacked the same way, named by -DSTARTER_RUNTIME_JDK")
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The cross build's bundled runtime dumps its class-data archives under the toolchain's "
                      "emulator (CMAKE_CROSSCOMPILING_EMULATOR), which is not set")
endif()
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 starter_target_emulator)
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "The cross build's bundled runtime is stripped with the toolchain's objcopy, "
                      "which CMake did not find")
endif()

# The training run starts the launcher and runtime being built, which run
# here only under the emulator, far too slowly for the run's timing: the
# class names it records are the same on every machine, so a cross build
# takes those of a training run on this machine.
if((NOT DEFINED STARTER_CLASS_ARCHIVE OR STARTER_CLASS_ARCHIVE) AND NOT STARTER_CLASS_LIST)
  message(FATAL_ERROR "A cross build's bundled runtime takes the class list of a training run on this machine: "
                      "make the packages for this machine first and configure with "
                      "-DSTARTER_CLASS_LIST=<that build>/packaging/velmora.classlist "
                      "(or -DSTARTER_CLASS_ARCHIVE=OFF for packages without the archive of the application's "
                      "classes)")
endif()

set(starter_cross_runtime_arguments "-DTARGET_JDK=${STARTER_TARGET_JDK}" "-DEMULATOR=${starter_target_emulator}"
                                    "-DOBJCOPY=${CMAKE_OBJCOPY}")
set(starter_cross_runtime_depends "${CMAKE_CURRENT_LIST_DIR}/cross_runtime.cmake"
                                  "${STARTER_TARGET_JDK}/jmods/java.base.jmod")
