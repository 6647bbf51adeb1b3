# Build rules shared by every component.

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-Wall -Wextra)
# CI builds with warnings as errors; a developer's build only shows them.
if(HALVEX_WERROR)
  add_compile_options(-Werror)
endif()

string(TOLOWER "${HALVEX_SANITIZE}" HALVEX_SANITIZER)
if(HALVEX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(HALVEX_SANITIZER STREQUAL "address" OR HALVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizers make GCC 12 report uninitialised reads inside the standard
  # library (std::regex, std::function) that are not there.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared libraries and plug-ins export only what is marked; the static code
# compiled into them stays private to each module.
set(HALVEX_MODULE_LINK_OPTIONS -Wl,--exclude-libs,ALL -Wl,--no-undefined)

# The fuzz build (clang with libFuzzer): every library is instrumented for
# coverage and the sanitizers; only the fuzz targets link the fuzzer itself.
if(HALVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVEX_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang links the sanitizer runtimes into programs only: a shared library
  # leaves their symbols to the program that loads it.
  set(HALVEX_MODULE_LINK_OPTIONS -Wl,--exclude-libs,ALL)
  add_custom_target(halvex_fuzz)
endif()

# halvex_static_library(name SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
function(halvex_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# halvex_shared_library(name SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(halvex_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${name} PRIVATE ${HALVEX_MODULE_LINK_OPTIONS})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# Test sources compile against one precompiled header of the heavy outside
# headers they share (GoogleTest, GoogleMock, fmt, the standard library), made
# once by halvexTestPch (testing/) and reused by every test executable: their
# flags match, since each links halvexTestMain. Our own headers stay out, so
# changing one rebuilds only what includes it.
set(HALVEX_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <fmt/printf.h> <fmt/xchar.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <future> <map> <memory> <mutex> <optional> <regex> <set> <sstream> <string> <string_view>
  <system_error> <thread> <vector>)

# Test code compiles without optimisation (HALVEX_TEST_OPTIMIZATION): it mostly
# calls into the libraries, which keep the build's optimisation, and it
# compiles in less than half the time.
set(HALVEX_TEST_OPTIMIZATION -O0 CACHE STRING "Optimisation flags of the test executables' own sources")

function(halvex_test_compile_flags name)
  target_compile_options(${name} PRIVATE ${HALVEX_TEST_OPTIMIZATION})
endfunction()

function(halvex_test_compile_speedups name)
  halvex_test_compile_flags(${name})
  if(HALVEX_PCH)
    target_precompile_headers(${name} REUSE_FROM halvexTestPch)
  endif()
  # Unity builds need every test file's private names to differ from those of
  # the others batched with it.
  if(HALVEX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVEX_UNITY_BATCH})
    # A fixture in an anonymous namespace of a batched source looks to GCC like
    # one declared in a header.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Labels of single tests, each rule "LABEL=REGEX" over the tests' full names:
# "slow" for tests that take more than about two seconds on an idle machine,
# "e2e" for tests that run the system's own programs end to end. ctest -L slow
# runs those alone; ctest -LE "slow|e2e" leaves them out.
set(HALVEX_TEST_LABEL_RULES
  "slow=^ProResBridge\\.(MaximumHoldsTheHardestPictures|DecodesFramesOfOutsideEncoders|OutsideToolsReadEncodedFrames|EncodedPicturesFitTheMaximumAndDecodeCloseToTheSource)$"
  "slow=^ProResCodec\\.EncodedFramesFitTheSizeOfTheirSampling$"
  "slow=^EssenceFileRoundTrip\\.TwoHundredMegabytesAcrossTheChunkTiersAndReadModes$"
  "slow=^Timecode\\.WholeDayMatchesTheCountingOfATimecodeCounter$"
  "slow=^TransferBuffer\\.BuffersMadeOnOneThreadGoBackToThePoolFromAnother$"
  "slow=^(DNxHDCodec|AudioCodecs|AudioParsers|AudioHeaders)\\.(RawStreams|FilesMadeByFfmpeg|WrittenFilesAreRead)"
  "slow=^Files/MxfOP1AWrite\\."
  "e2e=^LogServiceProgram\\.")

# The test names are known only once ctest lists an executable's tests, so
# the labels are set then, by a file ctest reads after that list.
function(halvex_test_labels name labels)
  set(text "foreach(test IN LISTS ${name}_TESTS)\n  set(labels \"${labels}\")\n")
  foreach(rule IN LISTS HALVEX_TEST_LABEL_RULES)
    string(FIND "${rule}" "=" at)
    string(SUBSTRING "${rule}" 0 ${at} label)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${rule}" ${from} -1 pattern)
    string(REPLACE "\\" "\\\\" pattern "${pattern}")
    string(APPEND text "  if(test MATCHES \"${pattern}\")\n    list(APPEND labels ${label})\n  endif()\n")
  endforeach()
  string(APPEND text "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\nendforeach()\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
endfunction()

# halvex_test(name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable per component; every test process gets its own
# temporary registry hives and folders from the shared test main.
function(halvex_test name)
  if(NOT HALVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE halvexTestMain ${ARG_LIBS})
  halvex_test_compile_speedups(${name})
  set(props ENVIRONMENT "HALVEX_BUILD_BIN=${CMAKE_BINARY_DIR}/bin")
  # Each test is labelled with its executable too, so one executable's tests
  # can be run alone (ctest -L '^share_tests$'), as scripts/tsan.sh does.
  list(APPEND props LABELS "${name};${ARG_LABELS}")
  # Parameterised tests are named by their generator (or index), never by the
  # printed value: a printed value can hold addresses, which change every run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES ${props})
  halvex_test_labels(${name} "${name};${ARG_LABELS}")
endfunction()

# halvex_component_test(name [LIBS ...] [LABELS ...])
# The component's test executable from every tests/*.cpp beside the caller.
function(halvex_component_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(sources)
    halvex_test(${name} SOURCES ${sources} LIBS ${ARG_LIBS} LABELS ${ARG_LABELS})
  endif()
endfunction()

# halvex_fuzz_target(name SOURCES ... [LIBS ...])
# A libFuzzer program of the fuzz build (HALVEX_FUZZ), built by the target
# halvex_fuzz; scripts/fuzz.sh runs every one of them.
function(halvex_fuzz_target name)
  if(NOT HALVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(halvex_fuzz ${name})
endfunction()
