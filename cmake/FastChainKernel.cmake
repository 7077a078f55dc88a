# The fast chain's kernel: one description of the chain (Source/core/FastChainKernelImpl.h) compiled
# once per instruction set. FastChainSse2.cpp is the baseline every processor runs: SSE2 on x86-64,
# plain vectors elsewhere. FastChainAvx2.cpp and FastChainAvx512.cpp are the x86-64 variants; for
# any other processor they compile to nothing, and FastEnhancerChain dispatches to them only in
# x86-64 code. Each has a ...HighQuality.cpp beside it with High quality's entry points.
#
# Every configuration compiles all three sources, and the instruction-set flags reach x86-64 code
# only. A universal macOS build (CMAKE_OSX_ARCHITECTURES "arm64;x86_64") compiles each source for
# both slices from one command line, so there every such flag goes behind -Xarch_x86_64; a build for
# one architecture gets the flags plainly if it is x86-64 and not at all otherwise.

# The kernel lives in Source/core with the other code that needs no JUCE: its headers, its vector
# layer and its floating-point mode. The plug-in's units include them as "core/...".
get_filename_component (ORVANE_FAST_CHAIN_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../Source/core" ABSOLUTE)

# The architectures the code is compiled for: the slices of an Apple build, or the one processor.
function (orvane_target_architectures result)
    if (APPLE AND CMAKE_OSX_ARCHITECTURES)
        set (${result} ${CMAKE_OSX_ARCHITECTURES} PARENT_SCOPE)
    else()
        set (${result} ${CMAKE_SYSTEM_PROCESSOR} PARENT_SCOPE)
    endif()
endfunction()

# The given compiler flags in the form that applies them to x86-64 code only, for the architectures
# listed (see orvane_target_architectures); empty when none of them is x86-64.
function (orvane_x86_64_only_flags result architectures)
    set (flags)
    list (LENGTH architectures count)
    if (count EQUAL 1)
        if (architectures MATCHES "^(x86_64|AMD64|amd64)$")
            set (flags ${ARGN})
        endif()
    elseif ("x86_64" IN_LIST architectures)
        # A source's own options reach the command line as listed (CMake folds repeated options of
        # targets and directories, not of sources), so each -Xarch_x86_64 stays before its flag.
        foreach (flag IN LISTS ARGN)
            list (APPEND flags -Xarch_x86_64 ${flag})
        endforeach()
    endif()
    set (${result} ${flags} PARENT_SCOPE)
endfunction()

# Adds the kernel's sources to the target, each with its compile options. Source properties belong
# to the directory that calls this.
function (orvane_add_fast_chain_kernel target)
    set (dir "${ORVANE_FAST_CHAIN_SOURCE_DIR}")
    target_sources (${target} PRIVATE
        "${dir}/FastChainKernel.h"
        "${dir}/FastChainKernelImpl.h"
        "${dir}/FastChainSimd.h"
        "${dir}/FastChainFloatMode.h"
        "${dir}/FastChainSse2.cpp"
        "${dir}/FastChainAvx2.cpp"
        "${dir}/FastChainAvx512.cpp"
        "${dir}/FastChainSse2HighQuality.cpp"
        "${dir}/FastChainAvx2HighQuality.cpp"
        "${dir}/FastChainAvx512HighQuality.cpp")

    # -ffp-contract=off keeps every multiply and add of the chain rounded on its own, as in the
    # reference chain, whatever the target's instruction set (ARM64 compilers fuse by default).
    set (chainOptions -ffp-contract=off -Wno-psabi)
    orvane_target_architectures (architectures)
    orvane_x86_64_only_flags (avx2Flags "${architectures}" -mavx2 -mfma)
    orvane_x86_64_only_flags (avx512Flags "${architectures}" -mavx512f -mavx512vl -mavx2 -mfma)

    # 64-bit Windows keeps the stack aligned to 16 bytes only, and MinGW GCC cannot align it further
    # for a 32- or 64-byte vector. Debian's MinGW GCC already spills vectors with unaligned moves; the
    # assembler option turns the aligned loads that remain (of constants, among others) into
    # unaligned ones, which are as fast on aligned data, so no AVX instruction can fault on alignment.
    if (WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND avx2Flags)
        list (APPEND avx2Flags -Wa,-muse-unaligned-vector-move)
        list (APPEND avx512Flags -Wa,-muse-unaligned-vector-move)
    endif()

    list (APPEND avx2Flags ${chainOptions})
    list (APPEND avx512Flags ${chainOptions})

    # Standard's passes are long runs of short, independent chains of operations (the tanh of each
    # band, the filters' lanes). GCC leaves its scheduler before register allocation off for x86,
    # and emits each chain whole, one after the other, which leaves the processor too few
    # independent operations in reach; scheduled, Standard runs about 5 to 15 % faster with the same
    # bits (the scheduler only reorders operations). High quality's FIR stages ran a few per cent
    # slower with it, so its entry points are compiled apart, without it.
    set (standardOptions)
    if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set (standardOptions -fschedule-insns -fsched-pressure)
    endif()

    set (sse2Standard ${chainOptions} ${standardOptions})
    set (avx2Standard ${avx2Flags} ${standardOptions})
    set (avx512Standard ${avx512Flags} ${standardOptions})

    set_source_files_properties ("${dir}/FastChainSse2.cpp" PROPERTIES COMPILE_OPTIONS "${sse2Standard}")
    set_source_files_properties ("${dir}/FastChainAvx2.cpp" PROPERTIES COMPILE_OPTIONS "${avx2Standard}")
    set_source_files_properties ("${dir}/FastChainAvx512.cpp" PROPERTIES COMPILE_OPTIONS "${avx512Standard}")
    set_source_files_properties ("${dir}/FastChainSse2HighQuality.cpp" PROPERTIES COMPILE_OPTIONS "${chainOptions}")
    set_source_files_properties ("${dir}/FastChainAvx2HighQuality.cpp" PROPERTIES COMPILE_OPTIONS "${avx2Flags}")
    set_source_files_properties ("${dir}/FastChainAvx512HighQuality.cpp" PROPERTIES COMPILE_OPTIONS "${avx512Flags}")
endfunction()
