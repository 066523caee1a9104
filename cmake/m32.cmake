# The simulated board in the chip's sizes: a 32-bit x86 build (-m32), in which
# every pointer, size_t and structure the firmware allocates has the size it
# has on the chip, so the heap's figures (`free`, `top`, the heap census, the
# soak) are the chip's. Used as a toolchain file by `make test-32`
# (docs/build.md); GoogleTest comes from its sources, built -m32 beside it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
# 64-bit file offsets and folder positions (_FILE_OFFSET_BITS=64): without
# them `readdir` fails (EOVERFLOW) in a folder whose positions do not fit 32
# bits, as ext4 gives them to a 64-bit kernel interface (the emulator's).
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
# Only the 32-bit libraries: no 64-bit package is found by mistake.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
