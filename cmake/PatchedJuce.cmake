# Debian's JUCE 7.0.5 with the project's own patches (cmake/juce-patches, applied in name order).
#
# The modules are copied into the build folder, the patches applied to the copy, and JUCE's CMake
# package is loaded from a copy of its folder whose module path names the patched modules. Every
# target that uses JUCE (the plug-in, the host test programs, the tools, the Windows build) then
# compiles the patched modules. The copy is made again only when the patches or the installed
# JUCE change. A patch that no longer applies stops the configuration and names the patch.
#
# Each patch starts with one line that says why it is there. Keep the series short: a patch is
# added only for a fault that was measured.
#
# orvane_find_patched_juce (DEBIAN_JUCE_DIR) loads the patched JUCE; DEBIAN_JUCE_DIR is the folder of
# Debian's JUCEConfig.cmake.

set (ORVANE_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")

function (orvane_prepare_patched_juce debianJuceDir outConfigDir)
    set (debianConfig "${debianJuceDir}/JUCEConfig.cmake")
    if (NOT EXISTS "${debianConfig}")
        message (FATAL_ERROR "No JUCEConfig.cmake in ${debianJuceDir}: install Debian's juce-modules-source")
    endif()

    file (READ "${debianConfig}" configText)
    if (NOT configText MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
        message (FATAL_ERROR "${debianConfig} does not name its modules folder; JUCE's package has changed")
    endif()
    set (debianModules "${CMAKE_MATCH_1}")

    file (GLOB patches LIST_DIRECTORIES false "${ORVANE_JUCE_PATCHES_DIR}/*.patch")
    list (SORT patches)
    set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${debianConfig}")

    # What the copy depends on: the installed package's files (by their list and times) and the patches.
    set (key "${debianJuceDir}\n${debianModules}\n")
    file (GLOB_RECURSE installedFiles LIST_DIRECTORIES false "${debianModules}/*")
    list (SORT installedFiles)
    foreach (installed IN LISTS installedFiles)
        file (TIMESTAMP "${installed}" stamp "%s" UTC)
        string (APPEND key "${installed} ${stamp}\n")
    endforeach()
    foreach (patchFile IN LISTS patches)
        file (SHA256 "${patchFile}" patchHash)
        string (APPEND key "${patchFile} ${patchHash}\n")
    endforeach()
    string (SHA256 keyHash "${key}")

    set (root "${CMAKE_BINARY_DIR}/juce-patched")
    string (FIND "${debianModules}/" "${root}/" insideCopy)
    if (insideCopy EQUAL 0)
        message (FATAL_ERROR "${debianJuceDir} is the patched copy itself, not an installed JUCE")
    endif()
    set (stampFile "${root}/stamp")
    set (configDir "${root}/cmake")
    set (${outConfigDir} "${configDir}" PARENT_SCOPE)

    if (EXISTS "${stampFile}")
        file (READ "${stampFile}" previousHash)
        if (previousHash STREQUAL keyHash)
            return()
        endif()
    endif()

    find_program (ORVANE_PATCH_PROGRAM patch)
    if (NOT ORVANE_PATCH_PROGRAM)
        message (FATAL_ERROR "The 'patch' program is needed to patch JUCE: install Debian's patch package")
    endif()

    message (STATUS "Copying JUCE's modules from ${debianModules} and applying the project's patches")
    file (REMOVE_RECURSE "${root}")
    file (MAKE_DIRECTORY "${root}")
    file (COPY "${debianModules}/" DESTINATION "${root}/modules")

    foreach (patchFile IN LISTS patches)
        get_filename_component (patchName "${patchFile}" NAME)
        execute_process (
            COMMAND "${ORVANE_PATCH_PROGRAM}" --batch --forward --quiet -p1 --no-backup-if-mismatch
                    -d "${root}/modules" -i "${patchFile}"
            RESULT_VARIABLE patchResult
            OUTPUT_VARIABLE patchOutput
            ERROR_VARIABLE patchOutput)
        if (NOT patchResult EQUAL 0)
            file (REMOVE_RECURSE "${root}")
            message (FATAL_ERROR "JUCE patch ${patchName} no longer applies to ${debianModules}; "
                                 "update or drop it (cmake/juce-patches):\n${patchOutput}")
        endif()
        message (STATUS "  applied ${patchName}")
    endforeach()

    # The copy keeps the installed files' times, which are older than objects built from an earlier
    # copy: a file that a removed or changed patch had touched would then look unchanged to the
    # build. Every file of the new copy counts as new instead.
    file (GLOB_RECURSE copiedFiles LIST_DIRECTORIES false "${root}/modules/*")
    file (TOUCH_NOCREATE ${copiedFiles})

    # JUCE's package folder, with every mention of the installed modules turned into the copy.
    file (GLOB packageFiles LIST_DIRECTORIES false "${debianJuceDir}/*")
    file (MAKE_DIRECTORY "${configDir}")
    foreach (packageFile IN LISTS packageFiles)
        get_filename_component (name "${packageFile}" NAME)
        if (name STREQUAL "JUCEConfig.cmake")
            string (REPLACE "${debianModules}" "${root}/modules" patchedConfig "${configText}")
            file (WRITE "${configDir}/${name}" "${patchedConfig}")
        else()
            file (COPY "${packageFile}" DESTINATION "${configDir}")
        endif()
    endforeach()

    file (WRITE "${stampFile}" "${keyHash}")
endfunction()

macro (orvane_find_patched_juce debianJuceDir)
    orvane_prepare_patched_juce ("${debianJuceDir}" orvanePatchedJuceConfigDir)
    find_package (JUCE 7.0.5 EXACT CONFIG REQUIRED PATHS "${orvanePatchedJuceConfigDir}" NO_DEFAULT_PATH
                  NO_CMAKE_FIND_ROOT_PATH)
    message (STATUS "Building against JUCE ${JUCE_VERSION} with the project's patches (modules in ${JUCE_MODULES_DIR})")
endmacro()
