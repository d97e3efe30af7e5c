# Builds for 64-bit ARM Linux with Debian's cross compiler, against the arm64
# libraries that multiarch installs beside the machine's own
# (/usr/lib/aarch64-linux-gnu). Programs built here run under qemu's user-mode
# emulator; GoogleTest's discovery runs the test programs at build time, so
# CMake has to know it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# No QEMU_LD_PREFIX: the emulated programs take the arm64 C library that
# multiarch installs at its usual place (/lib/ld-linux-aarch64.so.1). Mixing it
# with the cross toolchain's own copy under /usr/aarch64-linux-gnu makes every
# thread creation hang.
find_program(STARTER_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${STARTER_QEMU_AARCH64}")

# pkg-config reads the arm64 .pc files, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
