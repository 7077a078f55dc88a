# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC, in its POSIX thread variant (the one
# whose libstdc++ has std::thread and std::mutex). Programs are linked statically, so nothing beside
# them needs a MinGW runtime DLL; tests run under wine (CMake puts the emulator in front of every test
# command).
#
# The image and audio codec libraries JUCE needs are not packaged for MinGW; scripts/windows-deps.sh
# builds them into a prefix that is given as ORVANE_WINDOWS_DEPS (cache variable or environment).
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set (CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set (CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set (CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set (CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if (NOT ORVANE_WINDOWS_DEPS AND DEFINED ENV{ORVANE_WINDOWS_DEPS})
    set (ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")
endif()
set (ORVANE_WINDOWS_DEPS "${ORVANE_WINDOWS_DEPS}" CACHE PATH "Prefix of the static MinGW codec libraries")

set (CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ORVANE_WINDOWS_DEPS})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's JUCE is a Linux package: CMake does not look under /usr/lib/x86_64-linux-gnu for a Windows
# target, so its CMake folder is named here. Its juceaide is the Linux program and runs as it is.
# A plain variable, not a cache entry: the project first asks for JUCE 8, and that failed search
# would overwrite a cache entry.
if (NOT JUCE_DIR)
    file (GLOB orvaneDebianJuce LIST_DIRECTORIES true /usr/lib/x86_64-linux-gnu/cmake/JUCE-*)
    if (orvaneDebianJuce)
        list (GET orvaneDebianJuce 0 JUCE_DIR)
    endif()
endif()

# No MinGW runtime DLL (libgcc, libstdc++, winpthread) beside the programs and the VST3.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set (CMAKE_CROSSCOMPILING_EMULATOR wine)
