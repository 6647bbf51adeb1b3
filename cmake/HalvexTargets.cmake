# The list of the build's targets that scripts/layers.py --targets checks the
# link graph from: one line per target, tab-separated fields
#
#   name  TYPE  SOURCE_DIR  SOURCES  LINK_LIBRARIES  INTERFACE_LINK_LIBRARIES
#
# folders and sources relative to the top source folder, list items separated
# by ';' inside a field, the link properties as written (generator expressions
# unexpanded) but for the folder marks CMake puts around the items a target
# was given from another folder: `::@(0x55d4...)` is a memory address of the
# configure run, written `::@(dir)` so the list is the same every run.

# halvex_write_target_list(file)
# The last line of the top-level CMakeLists.txt. CMake runs a folder's
# deferred calls in the order queued, and the calls those queue after them:
# queued twice, the writing comes after every unity batching (which replaces
# a target's sources) and after any link item added later in the file.
function(halvex_write_target_list file)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_BINARY_DIR} NORMALIZE)
  halvex_defer_target_list(halvex_queue_target_list "${file}")
endfunction()

# A deferred call's arguments are read when it runs: the file name is put in
# as text.
function(halvex_defer_target_list call file)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ${call} [[${file}]])")
endfunction()

function(halvex_queue_target_list file)
  halvex_defer_target_list(halvex_target_list_now "${file}")
endfunction()

# The sources a target was written with: a unity batch of the build folder
# stands for the sources it includes.
function(halvex_target_list_sources target out)
  get_target_property(sources ${target} HALVEX_ORIGINAL_SOURCES)
  if("${sources}" MATCHES "-NOTFOUND$")
    get_target_property(sources ${target} SOURCES)
  endif()
  if("${sources}" MATCHES "-NOTFOUND$")
    set(sources "")
  endif()
  get_target_property(sourceDir ${target} SOURCE_DIR)
  set(listed "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE OUTPUT_VARIABLE full)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${full}" NORMALIZE inBuild)
    if(inBuild)
      if(NOT full MATCHES "/unity/[^/]+/batch[0-9]+\\.cpp$" OR NOT EXISTS "${full}")
        continue()
      endif()
      cmake_path(GET full PARENT_PATH batchDir)
      file(STRINGS "${full}" members REGEX "^#include \"")
      foreach(member IN LISTS members)
        string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" member "${member}")
        cmake_path(ABSOLUTE_PATH member BASE_DIRECTORY ${batchDir} NORMALIZE OUTPUT_VARIABLE memberFull)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${memberFull})
        list(APPEND listed ${relative})
      endforeach()
    else()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${full})
      list(APPEND listed ${relative})
    endif()
  endforeach()
  set(${out} "${listed}" PARENT_SCOPE)
endfunction()

function(halvex_target_list_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    halvex_target_list_targets(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(halvex_target_list_now file)
  halvex_target_list_targets(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    file(RELATIVE_PATH sourceDir ${CMAKE_SOURCE_DIR} ${sourceDir})
    if(sourceDir STREQUAL "")
      set(sourceDir .)
    endif()
    set(links "")
    set(interfaceLinks "")
    set(sources "")
    # CMake refuses to read most properties of an interface library, its
    # LINK_LIBRARIES among them.
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      halvex_target_list_sources(${target} sources)
    endif()
    if(type MATCHES "LIBRARY$|^EXECUTABLE$")
      get_target_property(interfaceLinks ${target} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(field links interfaceLinks)
      if("${${field}}" MATCHES "-NOTFOUND$")
        set(${field} "")
      endif()
    endforeach()
    string(REGEX REPLACE "::@\\([^)]*\\)" "::@(dir)" links "${links}")
    string(REGEX REPLACE "::@\\([^)]*\\)" "::@(dir)" interfaceLinks "${interfaceLinks}")
    string(APPEND text "${target}\t${type}\t${sourceDir}\t${sources}\t${links}\t${interfaceLinks}\n")
  endforeach()
  # Written only when it changes: a fresh configure leaves its time alone.
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()
