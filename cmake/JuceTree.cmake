# The JUCE tree that scripts/juce-tree (run by scripts/setup) made for a set of patches. Both name
# a set by the same key: the first 16 hex digits of the SHA-256 of one line per patch file, in
# byte order of the names, "<SHA-256 of the file>  <name>\n". The tree is
# <cache>/morvast/juce-<Debian version>-<key>, <cache> being XDG_CACHE_HOME or ~/.cache; with
# several Debian versions the newest is taken.
#
# Run as a script it prints the tree for the patches in MORVAST_JUCE_PATCHES (by default this
# checkout's), or nothing when there is none:
#   cmake [-DMORVAST_JUCE_PATCHES=<dir>] -P cmake/JuceTree.cmake

# morvast_juce_patch_key(<out> <patch dir>): the key, and the patch files in <out>_FILES.
function(morvast_juce_patch_key out dir)
  file(GLOB patches LIST_DIRECTORIES false "${dir}/*.patch")
  list(SORT patches)
  set(manifest "")
  foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" hash)
    get_filename_component(name "${patch}" NAME)
    string(APPEND manifest "${hash}  ${name}\n")
  endforeach()
  string(SHA256 key "${manifest}")
  string(SUBSTRING "${key}" 0 16 key)
  set(${out} "${key}" PARENT_SCOPE)
  set(${out}_FILES "${patches}" PARENT_SCOPE)
endfunction()

# morvast_juce_tree(<out> <patch dir>): the tree's path, or "" when scripts/juce-tree has not made
# it yet. <out>_KEY is the key.
function(morvast_juce_tree out dir)
  morvast_juce_patch_key(key "${dir}")
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/morvast")
  else()
    set(cache "$ENV{HOME}/.cache/morvast")
  endif()
  file(GLOB trees LIST_DIRECTORIES true "${cache}/juce-*-${key}")
  set(ready "")
  foreach(tree IN LISTS trees)
    if(EXISTS "${tree}/CMakeLists.txt")
      list(APPEND ready "${tree}")
    endif()
  endforeach()
  set(found "")
  if(ready)
    list(SORT ready COMPARE NATURAL)
    list(GET ready -1 found)
  endif()
  set(${out} "${found}" PARENT_SCOPE)
  set(${out}_KEY "${key}" PARENT_SCOPE)
  set(${out}_FILES "${key_FILES}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED MORVAST_JUCE_PATCHES)
    get_filename_component(MORVAST_JUCE_PATCHES "${CMAKE_CURRENT_LIST_DIR}/../scripts/juce-patches" ABSOLUTE)
  endif()
  morvast_juce_tree(tree "${MORVAST_JUCE_PATCHES}")
  if(tree)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${tree}")
  endif()
endif()
