# Debian's JUCE source package leaves out the bundled zlib, jpeg and png code: the system
# libraries are linked instead.
# JUCE 8 comes from Debian's source package, unpacked by scripts/setup (scripts/juce-tree) outside
# the source tree with exactly the patches of this checkout's scripts/juce-patches: the tree is
# found by the key of those patches (cmake/JuceTree.cmake), worked out again whenever a patch
# file is added, removed or changed.
include(${CMAKE_CURRENT_LIST_DIR}/JuceTree.cmake)
set(MORVAST_JUCE_DIR "" CACHE PATH
    "A JUCE 8 source tree to use instead of the one scripts/setup made for this checkout's patches")
# Build folders configured before trees were kept per patch set hold the old shared link here.
if(MORVAST_JUCE_DIR STREQUAL "$ENV{HOME}/.cache/morvast/juce")
  set_property(CACHE MORVAST_JUCE_DIR PROPERTY VALUE "")
  set(MORVAST_JUCE_DIR "")
endif()

set(morvast_patches_dir "${PROJECT_SOURCE_DIR}/scripts/juce-patches")
# A patch added or removed, or one whose contents change, configures again.
file(GLOB morvast_patch_files CONFIGURE_DEPENDS "${morvast_patches_dir}/*.patch")
if(MORVAST_JUCE_DIR)
  set(morvast_juce_tree "${MORVAST_JUCE_DIR}")
  if(NOT EXISTS "${morvast_juce_tree}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE 8 not found at MORVAST_JUCE_DIR=${MORVAST_JUCE_DIR}")
  endif()
else()
  morvast_juce_tree(morvast_juce_tree "${morvast_patches_dir}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${morvast_juce_tree_FILES})
  if(NOT morvast_juce_tree)
    message(FATAL_ERROR "No JUCE 8 tree with this checkout's patches (key ${morvast_juce_tree_KEY}): "
                        "run scripts/setup first, or pass -DMORVAST_JUCE_DIR=<path to a JUCE 8 source tree>")
  endif()
endif()
message(STATUS "JUCE 8: ${morvast_juce_tree}")
# Each tree builds in a folder of its own: JUCE's helper build (juceaide) keeps the source it was
# configured from and refuses another, so a build folder can move from one tree to another.
string(SHA256 morvast_juce_tree_id "${morvast_juce_tree}")
string(SUBSTRING "${morvast_juce_tree_id}" 0 12 morvast_juce_tree_id)
add_subdirectory("${morvast_juce_tree}" "${CMAKE_BINARY_DIR}/juce-${morvast_juce_tree_id}" EXCLUDE_FROM_ALL)

# Options every translation unit that includes JUCE must agree on.
set(MORVAST_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# morvast_add_juce_library(<name> MODULES ...) builds the given JUCE modules once into a static
# library for test programs and tools, and defines <name>_config: an interface target with the
# same include paths and definitions and no JUCE sources. Our layer libraries link only the
# *_config targets, so that the plug-in (which compiles JUCE in its own shared-code target) and
# the test programs (which link <name>) each get exactly one copy of JUCE.
function(morvast_add_juce_library name)
  cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS;LIBRARIES" ${ARGN})
  add_library(${name} STATIC)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${name} PUBLIC ${MORVAST_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
  target_link_libraries(${name}
      PRIVATE ${ARG_MODULES} juce::juce_recommended_config_flags
      PUBLIC ${ARG_LIBRARIES})
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)

  add_library(${name}_config INTERFACE)
  target_include_directories(${name}_config INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name}_config INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
endfunction()

# The engine's share of JUCE: no GUI module.
morvast_add_juce_library(morvast_juce_dsp
    MODULES juce::juce_core juce::juce_audio_basics juce::juce_audio_formats juce::juce_dsp
    LIBRARIES juce::pkgconfig_JUCE_CURL_LINUX_DEPS z)

# Everything else (processor, kit, editor, test host). VST3 hosting is compiled in for the
# test host, and tests may run the message loop for a while; the plug-in's own copy of JUCE
# leaves both out.
morvast_add_juce_library(morvast_juce
    MODULES juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
            juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics
            juce::juce_audio_formats juce::juce_audio_processors juce::juce_dsp
            juce::juce_cryptography
    DEFINITIONS JUCE_PLUGINHOST_VST3=1 JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=0
    LIBRARIES juce::pkgconfig_JUCE_CURL_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS z)
