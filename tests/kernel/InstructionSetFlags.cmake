# The kernel's instruction-set flags for every kind of configuration, checked with cmake -P: plain
# where x86-64 is the one architecture, behind -Xarch_x86_64 where a universal macOS build compiles
# x86_64 beside another slice, absent everywhere else. A universal build cannot be made here, so
# this is where its command line is checked; the ARM64 stage builds the one-architecture case.
cmake_minimum_required (VERSION 3.22)
include ("${CMAKE_CURRENT_LIST_DIR}/../../cmake/FastChainKernel.cmake")

function (expect_architectures what expected)
    orvane_target_architectures (actual)
    if (NOT "${actual}" STREQUAL "${expected}")
        message (SEND_ERROR "${what}: architectures '${actual}', expected '${expected}'")
    endif()
endfunction()

function (expect_flags architectures expected)
    orvane_x86_64_only_flags (actual "${architectures}" -mavx512f -mfma)
    if (NOT "${actual}" STREQUAL "${expected}")
        message (SEND_ERROR "architectures '${architectures}': flags '${actual}', expected '${expected}'")
    endif()
endfunction()

# Which architectures a configuration compiles for.
set (CMAKE_SYSTEM_PROCESSOR aarch64)
expect_architectures ("Linux on ARM64" "aarch64")
set (CMAKE_OSX_ARCHITECTURES "arm64;x86_64")
expect_architectures ("CMAKE_OSX_ARCHITECTURES outside Apple" "aarch64")
set (APPLE 1)
expect_architectures ("universal macOS build" "arm64;x86_64")
set (CMAKE_OSX_ARCHITECTURES "")
set (CMAKE_SYSTEM_PROCESSOR arm64)
expect_architectures ("macOS build for the machine's own processor" "arm64")

# The flags each list of architectures gets.
expect_flags ("x86_64" "-mavx512f;-mfma")
expect_flags ("AMD64" "-mavx512f;-mfma")
expect_flags ("aarch64" "")
expect_flags ("arm64" "")
expect_flags ("arm64;x86_64" "-Xarch_x86_64;-mavx512f;-Xarch_x86_64;-mfma")
expect_flags ("x86_64;arm64" "-Xarch_x86_64;-mavx512f;-Xarch_x86_64;-mfma")
expect_flags ("arm64;arm64e" "")
