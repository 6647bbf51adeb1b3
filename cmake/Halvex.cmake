# Build rules shared by every component.

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-Wall -Wextra)
# Source paths in what the build makes (__FILE__ in log lines and exceptions,
# debug information) are relative to the clone's top folder: none names the
# clone that compiled it, nor the clone that first filled the shared compiler
# cache. (GCC 12 maps none of the sanitizers' own source records.)
# The compiler cache hands the compiler paths under the top folder relative to
# the build folder, so both forms are mapped.
file(RELATIVE_PATH HALVEX_TOP_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${HALVEX_TOP_FROM_BUILD}/=)

# The linker: lld when it links, else the compiler's own (GNU ld). Most of a
# cached build's time is linking the sanitized test programs and modules; lld
# takes about half of GNU ld's time. HALVEX_LINKER names another (for example
# mold, which 1.10 is not fit for: it pulls archive members GNU ld and lld
# leave out, and stops on an assertion on some of the test programs).
set(HALVEX_LINKER lld CACHE STRING "Linker for -fuse-ld= when it links (empty: the compiler's own)")
if(HALVEX_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${HALVEX_LINKER} HALVEX_LINKS_WITH_${HALVEX_LINKER})
  if(HALVEX_LINKS_WITH_${HALVEX_LINKER})
    add_link_options(-fuse-ld=${HALVEX_LINKER})
  endif()
endif()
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

# Library sources compile against one precompiled header of the outside
# headers most of them include (the standard library and fmt, which the log
# and exception texts pull into nearly every file), made once by halvexLibPch
# and reused by every library: all are position-independent and share their
# flags. Our own headers stay out, so changing one rebuilds only what includes
# it. A header made with other flags is refused loudly (-Winvalid-pch), never
# silently parsed again.
set(HALVEX_LIB_PCH_HEADERS
  <fmt/printf.h> <fmt/xchar.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <functional>
  <list> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <system_error>
  <thread> <vector>)

# ccache reads a precompiled header whole for every source compiled against
# it (100 to 150 MB, most of a cached compile's second); given a checksum file
# beside the header (CCACHE_PCH_EXTSUM, set by scripts/build.sh), it reads that
# instead. The checksum is of the header's bytes, made again whenever the
# header is newer, and every user of the header waits for it: an interrupted
# build leaves it older than the header, never standing for another one.
function(halvex_pch_checksum owner)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(extension gch)
  else()
    set(extension pch)
  endif()
  get_target_property(binaryDir ${owner} BINARY_DIR)
  set(header ${binaryDir}/CMakeFiles/${owner}.dir/cmake_pch.hxx.${extension})
  # From standard input: the sum names no path, so every clone's sum is alike.
  add_custom_command(OUTPUT ${header}.sum
    COMMAND sh -c "sha256sum < \"$1\" > \"$1.sum.part\" && mv \"$1.sum.part\" \"$1.sum\"" sh ${header}
    DEPENDS ${header}
    VERBATIM)
  add_custom_target(${owner}Sum DEPENDS ${header}.sum)
  add_dependencies(${owner}Sum ${owner})
endfunction()

if(HALVEX_PCH)
  find_package(fmt REQUIRED)
  add_library(halvexLibPch STATIC ${CMAKE_CURRENT_LIST_DIR}/PchOwner.cpp)
  target_link_libraries(halvexLibPch PUBLIC fmt::fmt)
  target_precompile_headers(halvexLibPch PRIVATE ${HALVEX_LIB_PCH_HEADERS})
  halvex_pch_checksum(halvexLibPch)
endif()

# Unity builds (HALVEX_UNITY): a target's sources compile in batches, so the
# outside headers and the templates they instantiate are compiled once per
# batch instead of once per file. The batch files are our own, not CMake's:
# CMake's include each source by its absolute path, so a fresh clone elsewhere
# (CI) would miss the compiler cache for every batch; ours include each source
# by its path relative to the batch file, the same in every clone. A source
# whose file-local names collide with those of another compiles on its own
# when listed in HALVEX_UNITY_ALONE (paths relative to the top folder).
# Today's: each defines a file-local name that a source batched before it
# defines too (renaming the name takes a source off this list).
set(HALVEX_UNITY_ALONE
  GXF/tests/GxfPacketsTest.cpp
  GXF/tnGXFWrite.cpp
  GXF/tnGxfAncRecordBuilder.cpp
  MXF/KLVset.cpp
  MXF/tests/MxfIndexTest.cpp
  MXF/tnKlvParser.cpp
  MXF/tnMXFdescriptors.cpp
  MXF/tnMXFsets.cpp
  MXF/tnMxfAttrPictures.cpp
  MXF/tnMxfOp1aFileEx.cpp
  MXF/tnMxfParserHelper.cpp
  MXF/tnMxfParserIndexWrite.cpp
  MXF/tnMxfParserIndexes.cpp
  MXF/tnMxfParserRecording.cpp
  MXF/tnMxfParserVideo.cpp
  share/plugin/CTSMovieList1.cpp
  core/timeline/tests/CompositionTest.cpp
  core/codecs/tests/DifTest.cpp
  core/essence/tests/EssenceFileLargeCallsTest.cpp
  core/codecs/tests/H264CodecTest.cpp
  share/samplings/tests/IntraPresetsTest.cpp
  share/samplings/tests/OutputSamplingTest.cpp
  share/samplings/tests/PresetMatchTest.cpp
  share/samplings/tests/PresetSearchTest.cpp
  core/essence/tests/TransferBufferTest.cpp
  core/ftp/tnFtp.cpp
  core/codecs/tnH264AttrSense.cpp
  core/ids/tnUMID.cpp
  share/samplings/tnVideoSampling2YUV.cpp
  mpeg/tnMpegSystemStream.cpp
  mpeg/tnMpegWrapper.cpp
  platform/filesystem/FileAttributes.cpp
  quicktime/tests/QtParserTest.cpp
  quicktime/tests/QtReferenceTest.cpp
  quicktime/tnMov.cpp
  quicktime/tnMovCodecAttrs.cpp
  quicktime/tnMovMpegAttr.cpp
  quicktime/tnQtParserAudio.cpp
  quicktime/tnQtParserTables.cpp
  quicktime/tnQtSourceClip.cpp
  share/tests/ServerAttributeAccessorsTest.cpp
  share/tests/ServerAttributesTest.cpp
  tnCOM/tests/ReceiverTest.cpp
  tnUtils/Registry.cpp
  tnpGenericFileServerDll/tests/media/ReaderResultTest.cpp
  tnpGenericFileServerDll/tests/media/WritePluginMediaTest.cpp
  tnpGenericFileServerDll/tests/media/WatchedFolderTest.cpp
  tnpGenericFileServerDll/library/tnGFSPostProcess.cpp
  tnpGenericFileServerDll/library/tnGFSWriterPlugin.cpp
  # Objects of their own, so that a program linking the frame caches but never
  # scaling a picture does not load the scaler library at its start.
  HalvexEngine/pipeline/ProxyCtxt.cpp
  HalvexEngine/pipeline/UncompressedVideoFrameScale.cpp)

function(halvex_unity_batches name batch)
  get_target_property(sources ${name} SOURCES)
  get_target_property(sourceDir ${name} SOURCE_DIR)
  get_target_property(binaryDir ${name} BINARY_DIR)
  set(dir ${binaryDir}/unity/${name})
  set(kept)
  set(position 0)
  set(current -1)
  set(content "")
  set(members 0)
  set(batched OFF)
  # Sources batch by their place in the target's list, a source compiled on
  # its own keeping its place: listing one in HALVEX_UNITY_ALONE leaves the
  # other batches as they were.
  foreach(source IN LISTS sources ITEMS "<end>")
    set(index -2)
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "\\$<")
      math(EXPR index "${position} / ${batch}")
      math(EXPR position "${position} + 1")
    endif()
    if(NOT index EQUAL current AND NOT index EQUAL -2 OR source STREQUAL "<end>")
      # The batch before is complete. Its file is written only when its text
      # changes, so an unchanged batch is not compiled again.
      if(members EQUAL 1)
        list(APPEND kept ${member})
      elseif(members GREATER 1)
        file(CONFIGURE OUTPUT ${dir}/batch${current}.cpp CONTENT "${content}" @ONLY)
        list(APPEND kept ${dir}/batch${current}.cpp)
        set(batched ON)
      endif()
      set(current ${index})
      set(content "")
      set(members 0)
    endif()
    if(source STREQUAL "<end>")
      break()
    endif()
    if(index GREATER -1)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${sourceDir} NORMALIZE OUTPUT_VARIABLE full)
      file(RELATIVE_PATH fromTop ${PROJECT_SOURCE_DIR} ${full})
      if(NOT fromTop IN_LIST HALVEX_UNITY_ALONE)
        file(RELATIVE_PATH path ${dir} ${full})
        string(APPEND content "#include \"${path}\"\n")
        math(EXPR members "${members} + 1")
        set(member ${source})
        continue()
      endif()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set_property(TARGET ${name} PROPERTY SOURCES ${kept})
  if(batched)
    # A batch names its sources from its own folder (dir/../../x.cpp): that
    # prefix is the top folder too. GCC takes the last map that matches: these
    # come after the top folder's.
    file(RELATIVE_PATH up ${dir} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" up "${up}")
    file(RELATIVE_PATH fromBuild ${CMAKE_BINARY_DIR} ${dir})
    target_compile_options(${name} PRIVATE -ffile-prefix-map=${dir}/${up}/= -ffile-prefix-map=${fromBuild}/${up}/=)
    # A fixture or helper in an anonymous namespace of a batched source looks
    # to GCC like one declared in a header.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Batches a target's sources once its folder has added them all.
function(halvex_unity name batch)
  if(HALVEX_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL halvex_unity_batches [[${name}]] [[${batch}]])")
  endif()
endfunction()

set(HALVEX_UNITY_LIB_BATCH 8 CACHE STRING "Library sources per unity batch")

function(halvex_library_compile_speedups name)
  if(HALVEX_PCH)
    # fmt's definitions too, whether or not the library uses fmt itself: the
    # header was made with them.
    target_link_libraries(${name} PRIVATE fmt::fmt)
    target_precompile_headers(${name} REUSE_FROM halvexLibPch)
    add_dependencies(${name} halvexLibPchSum)
    target_compile_options(${name} PRIVATE -Winvalid-pch)
  endif()
  halvex_unity(${name} ${HALVEX_UNITY_LIB_BATCH})
endfunction()

# The header folders of the plug-in kit's interfaces and the records they
# pass: enough for a stand-in plug-in of the tests that compiles no code of
# the system.
set(HALVEX_KIT_HEADERS
  ${PROJECT_SOURCE_DIR}/share/plugin ${PROJECT_SOURCE_DIR}/core/pluginkit ${PROJECT_SOURCE_DIR}/core/composition ${PROJECT_SOURCE_DIR}/core/essence
  ${PROJECT_SOURCE_DIR}/share ${PROJECT_SOURCE_DIR}/share/samplings ${PROJECT_SOURCE_DIR}/share/attributes
  ${PROJECT_SOURCE_DIR}/share/base)

# halvex_static_library(name SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
function(halvex_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  halvex_library_compile_speedups(${name})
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
  halvex_library_compile_speedups(${name})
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

# Test code also leaves out three of the undefined-behaviour checks that cost
# the most to compile (vptr, alignment, null: a test source's compile takes
# half the time without them, 23 s against 45 s for a large batch, and test
# sources are two thirds of a cold build). The code under test keeps every
# check; a null dereference in a test still faults under AddressSanitizer.
if(NOT HALVEX_SANITIZER STREQUAL "thread" AND (HALVEX_SANITIZER STREQUAL "address" OR HALVEX_SANITIZE))
  set(HALVEX_TEST_SANITIZE_OPTIONS -fno-sanitize=vptr,alignment,null)
endif()

function(halvex_test_compile_flags name)
  target_compile_options(${name} PRIVATE ${HALVEX_TEST_OPTIMIZATION} ${HALVEX_TEST_SANITIZE_OPTIONS})
endfunction()

function(halvex_test_compile_speedups name)
  halvex_test_compile_flags(${name})
  if(HALVEX_PCH)
    target_precompile_headers(${name} REUSE_FROM halvexTestPch)
    add_dependencies(${name} halvexTestPchSum)
  endif()
  halvex_unity(${name} ${HALVEX_UNITY_BATCH})
endfunction()

# Labels of tests, each rule "LABEL=REGEX" over the tests' full names:
# "slow" for tests that take more than about two seconds on an idle machine,
# "e2e" for tests that run the system's own programs end to end. A ctest entry
# (a suite) takes a label when any of its tests matches. ctest -L slow runs
# those alone; ctest -LE "slow|e2e" leaves them out.
set(HALVEX_TEST_LABEL_RULES
  "slow=^ProResBridge\\.(MaximumHoldsTheHardestPictures|DecodesFramesOfOutsideEncoders|OutsideToolsReadEncodedFrames|EncodedPicturesFitTheMaximumAndDecodeCloseToTheSource)$"
  "slow=^ProResCodec\\.EncodedFramesFitTheSizeOfTheirSampling$"
  "slow=^EssenceFileRoundTrip\\.TwoHundredMegabytesAcrossTheChunkTiersAndReadModes$"
  "slow=^FrameRangeWrite\\.GatheredRangesLandAsTheSameBytesWrittenThroughMemory$"
  "slow=^Timecode\\.WholeDayMatchesTheCountingOfATimecodeCounter$"
  "slow=^TransferBuffer\\.BuffersMadeOnOneThreadGoBackToThePoolFromAnother$"
  "slow=^(DNxHDCodec|AudioCodecs|AudioParsers|AudioHeaders)\\.(RawStreams|FilesMadeByFfmpeg|WrittenFilesAreRead)"
  "slow=^Files/MxfOP1AWrite\\."
  "slow=^Files/MxfSpineFileWrite\\."
  "slow=^MessageDeadline\\.APeerThatKeepsSendingSlowlyIsServed$"
  "slow=^ReaderFrames\\.AGrowingSourceIsFollowedAndItsNewLengthSentAtMostOnceASecond$"
  "slow=^EDLTransfer\\.ASubClipOpenedThroughItsEngineReaderIsReadFrameByFrame$"
  "slow=^EnginePartialRestore\\."
  "slow=^DVWrappers\\.(EachVariantCodesFrames|OurDecodesEqualFfmpegs)"
  "slow=^J2KWrappers\\.(LosslessFramesAndFields|TheStandardProfileCodes|PicturesCodedOnWorkers)"
  # The packages made and installed into scratch roots, with what runs from
  # them (installer/).
  "slow=^(PackageContents|PackageInstall|InstalledServices|InstallerDialogPackages)\\."
  "e2e=^(InstalledServices|InstallerDialogPackages)\\."
  "e2e=^LogServiceProgram\\."
  "e2e=^HalvexProgram\\."
  "e2e=^KXRConfigProgram\\."
  "e2e=^EngineServiceProgram\\."
  "e2e=^SyncProgram(ControlServer|HTTP|Failover)?\\."
  "e2e=^CatalogueWithSync\\."
  "e2e=^CatalogueQueriesWithSync\\."
  "e2e=^ObserverDeletion\\."
  "e2e=^TransferThread\\."
  "e2e=^ServerProgram\\."
  "e2e=^DrainPublishSystem\\."
  "e2e=^(ObserverTransfers|TransfersOnTheWire)\\."
  "e2e=^Relocation\\."
  "e2e=^ObserverRegistration\\."
  "slow=^ObserverReceiver\\."
  "slow=^ClientRegistry\\.AClientThatStopsReading"
  # Suites measured over about 2 s in a whole run of the test build (ctest
  # -j 4 on a busy machine).
  "slow=^(AVIReaderPlugin|AVIWriterPlugin|ArchiveReader|BlackYUVClip|BrowseWrites|CatalogueAccess)\\."
  "slow=^(CatalogueLookups|CatalogueSchema|CatalogueTool|CatalogueWithSync|Classes/Libx264AvcIntra|ClientUpdate)\\."
  "slow=^(ConfigModel|ConfigStore|ControlHTTPTest|CopyTransfer|DifValidate|DnxCodec/EachId)\\."
  "slow=^(Dnxhd/DnxAgainstEncoder|Dnxhr/DnxAgainstEncoder|Encoded/DNxHDEncodedFrame|Encoded/DifSense)\\."
  "slow=^(EngineConnection|EngineConversation|EngineEdlJob|EngineGxfSound|EngineJob|EngineJobProgress|EngineJobProgressOfNoLength)\\."
  "slow=^(EngineLosslessTranscode|EngineRewrap|EngineServiceProgram|EngineStreamsAndSound|EngineTranscodeStopped)\\."
  "slow=^(EssenceFileLargeCalls|EveryRow/CannedFromEncoder|ExternalProcessRun|Files/MxfClipFfmpeg)\\."
  "slow=^(Files/MxfClipMxfmux|Files/MxfIndexFfmpeg|Files/MxfPictureReadingMxfmux|Files/MxfPictureReadingWritten)\\."
  "slow=^(Files/MxfWriteDv25|Flavours/MxfFfmpegFiles|Formats/PresetMedia|FtpWithServer|H264Codec|Library)\\."
  "slow=^(Libx264/X264Stream|MovieCache|MovieWrites|MpegVideoCodec|MxfAtomWrite|MxfClip|MxfSpineFileFrames)\\."
  "slow=^(ObserverDeletion|ObserverFileRequests|ObserverRegistration|ObserverTransfers|OneCopyPerProcess)\\."
  "slow=^(Page/EngineJobExamples|PartialRestoreSetUp|PictureConversion|ProResDecodeWorkers|ProResEncodeWorkers|ProResFrameSizes)\\."
  "slow=^(ProcessTerminator|PurgeMany|Queries|Rates/AudioCodecRates|Relocation|Rescan|Rows/EngineTranscode)\\."
  "slow=^(SaveSequence|SchemaUpgrade|ServedEngine|ServerConfiguration|ServerProgram|SlowSync|Socket|SyncCluster)\\."
  "slow=^(SyncDatabase|SyncDatabaseCopy|SyncPeerEndpoint|SyncProgram|SyncProgramControlServer|SyncProgramFailover)\\."
  "slow=^(SyncProgramHTTP|TransferQueue|TransferSetup|TransferThread|VerySimpleHTTPServer)\\.")

# ctest runs each GoogleTest suite of an executable in one process
# (--gtest_filter=Suite.*): a sanitized test process costs 0.2 to 0.5 s to
# start and end, more than most tests take, and one process per test spent
# most of a run's time there. The test main gives every test fresh settings
# hives, as a process of its own had them. The suites are known only once the
# executable lists its tests, so ctest reads them then, from a file written
# here, keeping the list until the executable changes.
function(halvex_test_suites name labels environment modification suiteProperties)
  set(exe "${CMAKE_BINARY_DIR}/bin/${name}")
  set(listFile "${CMAKE_CURRENT_BINARY_DIR}/${name}_list.txt")
  set(text "set(exe \"${exe}\")\nset(listFile \"${listFile}\")\n")
  string(APPEND text [=[
if(NOT EXISTS "${exe}")
  add_test(@NAME@_NOT_BUILT @NAME@_NOT_BUILT)
else()
  if(NOT EXISTS "${listFile}" OR "${exe}" IS_NEWER_THAN "${listFile}")
    execute_process(COMMAND "${exe}" --gtest_list_tests OUTPUT_VARIABLE listed RESULT_VARIABLE listedResult)
    if(listedResult EQUAL 0)
      file(WRITE "${listFile}" "${listed}")
    else()
      set(listed "")
      add_test(@NAME@_NOT_LISTED @NAME@_NOT_LISTED)
    endif()
  else()
    file(READ "${listFile}" listed)
  endif()
  # Parameter comments may hold list separators.
  string(REPLACE ";" "," listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("tests_${suite}" "")
    elseif(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(NOT test MATCHES "^DISABLED_")
        list(APPEND "tests_${suite}" "${test}")
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    list(LENGTH "tests_${suite}" count)
    if(count EQUAL 0 OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    set(labels "@LABELS@")
    foreach(test IN LISTS "tests_${suite}")
@RULES@    endforeach()
    add_test("${suite}" "${exe}" "--gtest_filter=${suite}.*")
    # COST: the slow suites first, then those with most tests, so that no
    # long one is left to run alone at the end of a run without earlier
    # timings (a fresh clone has none).
    set(cost ${count})
    list(FIND labels "slow" slowAt)
    if(NOT slowAt EQUAL -1)
      math(EXPR cost "${count} + 1000")
    endif()
    set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "HALVEX_BUILD_BIN=@BIN@@ENVIRONMENT@" LABELS "${labels}"
      COST ${cost})
@MODIFICATION@
  endforeach()
endif()
]=])
  list(REMOVE_ITEM labels "")
  set(rules "")
  foreach(rule IN LISTS HALVEX_TEST_LABEL_RULES)
    string(FIND "${rule}" "=" at)
    string(SUBSTRING "${rule}" 0 ${at} label)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${rule}" ${from} -1 pattern)
    string(REPLACE "\\" "\\\\" pattern "${pattern}")
    string(APPEND rules "      if(\"\${suite}.\${test}\" MATCHES \"${pattern}\")\n        list(APPEND labels ${label})\n      endif()\n")
  endforeach()
  string(REPLACE "@NAME@" "${name}" text "${text}")
  string(REPLACE "@LABELS@" "${labels}" text "${text}")
  string(REPLACE "@BIN@" "${CMAKE_BINARY_DIR}/bin" text "${text}")
  string(REPLACE "@RULES@" "${rules}" text "${text}")
  # Each list goes into the file as one quoted argument, its entries
  # separated as a list's are.
  set(extra "")
  foreach(entry IN LISTS environment)
    string(APPEND extra ";${entry}")
  endforeach()
  string(REPLACE "@ENVIRONMENT@" "${extra}" text "${text}")
  set(modifications "")
  if(modification)
    set(modifications "    set_tests_properties(\"\${suite}\" PROPERTIES ENVIRONMENT_MODIFICATION \"${modification}\")\n")
  endif()
  if(suiteProperties)
    string(APPEND modifications "    set_tests_properties(\"\${suite}\" PROPERTIES ${suiteProperties})\n")
  endif()
  string(REPLACE "@MODIFICATION@" "${modifications}" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
endfunction()

# halvex_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT NAME=VALUE ...]
#             [ENVIRONMENT_MODIFICATION NAME=OP:VALUE ...] [FIXTURES_REQUIRED fixture ...])
# One GoogleTest executable per component, run by ctest a suite per process;
# every test process gets its own temporary folders from the shared test main,
# and every test its own registry hives. ENVIRONMENT and
# ENVIRONMENT_MODIFICATION are given to every suite as ctest takes them, and
# every suite requires the FIXTURES_REQUIRED (tests that make what they use).
function(halvex_test name)
  if(NOT HALVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;ENVIRONMENT_MODIFICATION;FIXTURES_REQUIRED" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE halvexTestMain ${ARG_LIBS})
  halvex_test_compile_speedups(${name})
  # ctest starts a test program once per test, over a thousand times a run: as
  # a position-independent executable, each start spent most of its time
  # relocating the program's data (millions of relative relocations under the
  # sanitizers). Linked at a fixed address it starts in about half the time.
  # ThreadSanitizer wants position-independent programs.
  if(NOT HALVEX_SANITIZER STREQUAL "thread")
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  # Each suite is labelled with its executable too, so one executable's tests
  # can be run alone (ctest -L '^share_tests$'), as scripts/tsan.sh does.
  set(suiteProperties "")
  if(ARG_FIXTURES_REQUIRED)
    set(suiteProperties "FIXTURES_REQUIRED \"${ARG_FIXTURES_REQUIRED}\"")
  endif()
  halvex_test_suites(${name} "${name};${ARG_LABELS}" "${ARG_ENVIRONMENT}" "${ARG_ENVIRONMENT_MODIFICATION}"
    "${suiteProperties}")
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
