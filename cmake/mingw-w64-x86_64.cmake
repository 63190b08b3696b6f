# Cross build for Windows x86-64 with MinGW-w64. The -posix compilers carry the posix
# thread model (std::thread, std::mutex); the runtime is linked statically so the
# executables need no MinGW DLLs. Tests run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELLANTRO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLANTRO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLANTRO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLANTRO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELLANTRO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELLANTRO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# GCC cannot align the stack to 32 bytes on Win64, so AVX spills could fault on aligned
# moves; the assembler turns every aligned vector move into an unaligned one.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Third-party libraries come from the prefix that scripts/build-windows-deps.sh fills
# (passed as VELLANTRO_WINDEPS_PREFIX); programs such as ninja stay the host's own.
if(VELLANTRO_WINDEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VELLANTRO_WINDEPS_PREFIX})
    list(APPEND CMAKE_PREFIX_PATH ${VELLANTRO_WINDEPS_PREFIX})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VELLANTRO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLANTRO_WINDEPS_PREFIX)

# ctest runs each .exe through Wine, in a prefix that lives in the build folder.
get_filename_component(_vellantro_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vellantro_wine_run};--prefix;${CMAKE_BINARY_DIR}/wineprefix")
