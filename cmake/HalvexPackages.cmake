# The Debian packages of the deliverables, from the table in the top
# CMakeLists.txt: each package a CPack component of its own, holding its
# programs, the plug-ins and libraries they load by name, the shared
# libraries they link (found beside them in the build), and the systemd unit
# of each service, written by the service's own install verb as the package
# is made. Its maintainer scripts (installer/packaging/) register the
# services in the host's table through the same verbs, and remove them.

set(folder "${HALVEX_PACKAGE_FOLDER}")
set(unitFolder "lib/systemd/system")
# The libraries the system provides: the package depends on their packages.
set(systemLibraries "^/(usr/)?lib")

# The libraries of FFmpeg the engine loads at their first use, by the major
# versions of the headers it is built with, which no link names: their
# packages are named as dependencies.
set(loadedPackages)
foreach(library avcodec avutil swscale)
  string(TOUPPER ${library} upper)
  find_file(HALVEX_${upper}_VERSION_HEADER NAMES lib${library}/version_major.h lib${library}/version.h
    PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT HALVEX_${upper}_VERSION_HEADER)
    continue()
  endif()
  file(STRINGS ${HALVEX_${upper}_VERSION_HEADER} major REGEX "^#define LIB${upper}_VERSION_MAJOR +[0-9]+")
  string(REGEX REPLACE ".* " "" major "${major}")
  find_library(HALVEX_${upper}_LOADED NAMES lib${library}.so.${major})
  if(HALVEX_${upper}_LOADED)
    file(REAL_PATH "${HALVEX_${upper}_LOADED}" real)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(owner)
      list(APPEND loadedPackages ${owner})
    endif()
  endif()
endforeach()

# Every package's changelog: the version and when its build was configured.
string(TIMESTAMP changed "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian "kxr (${PROJECT_VERSION}-1) unstable; urgency=low

  * Built from the Halvex tree.

 -- Halvex packaging <packaging@greywell.example>  ${changed}
")
file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  PATHS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian FORMAT raw COMPRESSION GZip)

foreach(package IN LISTS HALVEX_PACKAGES)
  string(TOUPPER ${package} COMPONENT)
  install(TARGETS ${HALVEX_PACKAGE_${package}_PROGRAMS} ${HALVEX_PACKAGE_${package}_MODULES}
    RUNTIME DESTINATION "${folder}" COMPONENT ${package}
    LIBRARY DESTINATION "${folder}" COMPONENT ${package})
  # The shared libraries of the build that these link, as the loader finds
  # them beside each program; the system's are the dependencies' business.
  set(programs)
  foreach(target IN LISTS HALVEX_PACKAGE_${package}_PROGRAMS)
    list(APPEND programs "$<TARGET_FILE:${target}>")
  endforeach()
  set(modules)
  foreach(target IN LISTS HALVEX_PACKAGE_${package}_MODULES)
    list(APPEND modules "$<TARGET_FILE:${target}>")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/${package}/files.cmake
    CONTENT "set(HALVEX_PACKAGE_PROGRAMS [[${programs}]])\nset(HALVEX_PACKAGE_MODULES [[${modules}]])\n")
  install(CODE "
    file(GET_RUNTIME_DEPENDENCIES RESOLVED_DEPENDENCIES_VAR linked
      EXECUTABLES ${programs} LIBRARIES ${modules}
      DIRECTORIES \"${HALVEX_PACKAGE_BIN}\"
      POST_INCLUDE_REGEXES \"^${HALVEX_PACKAGE_BIN}/\" POST_EXCLUDE_REGEXES \"${systemLibraries}\")
    file(INSTALL \${linked} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${folder}\")
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(library IN LISTS linked)
        get_filename_component(name \"\${library}\" NAME)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/\${name}\")
      endforeach()
    endif()" COMPONENT ${package})
  if(HalvexEngine IN_LIST HALVEX_PACKAGE_${package}_PROGRAMS)
    # The black-fill media and fallback graphics the engine reads beside it,
    # made during the build.
    install(CODE "
      file(GLOB media \"${HALVEX_PACKAGE_BIN}/BLACK_*\" \"${HALVEX_PACKAGE_BIN}/GraphicFallback_*\")
      file(INSTALL \${media} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${folder}\")" COMPONENT ${package})
  endif()
  set(docs "usr/share/doc/${HALVEX_PACKAGE_${package}_NAME}")
  install(FILES ${PROJECT_SOURCE_DIR}/installer/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
    DESTINATION ${docs} COMPONENT ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/installer/packaging/lintian-overrides
    DESTINATION usr/share/lintian/overrides RENAME ${HALVEX_PACKAGE_${package}_NAME} COMPONENT ${package})

  # Each service's unit, as its install verb writes it into a root the
  # package's files stand in (registered in a table of the package's own,
  # thrown away); the maintainer scripts call the same verbs.
  set(register "")
  set(remove "")
  foreach(service IN LISTS HALVEX_PACKAGE_${package}_SERVICES)
    separate_arguments(words UNIX_COMMAND "${service}")
    list(GET words 0 program)
    list(GET words 1 installVerb)
    list(GET words 2 removeVerb)
    install(CODE "
      set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      set(registry \"${CMAKE_BINARY_DIR}/packaging/registry-${package}\")
      file(REMOVE_RECURSE \"\${registry}\")
      file(MAKE_DIRECTORY \"\${registry}\")
      execute_process(COMMAND env \"DPKG_ROOT=\${root}\" \"HALVEX_REGISTRY_DIR=\${registry}\"
          \"HALVEX_RUN_DIR=\${registry}\" \"HALVEX_SYSTEMD_UNIT_DIR=\${root}/${unitFolder}\"
          \"\${root}/${folder}/${program}\" ${installVerb}
        RESULT_VARIABLE installed OUTPUT_QUIET)
      if(NOT installed EQUAL 0)
        message(FATAL_ERROR \"${program} ${installVerb} did not write its unit: \${installed}\")
      endif()" COMPONENT ${package})
    string(APPEND register "    run \"$folder/${program}\" ${installVerb}\n")
    string(PREPEND remove "        run \"$folder/${program}\" ${removeVerb}\n")
  endforeach()
  set(HALVEX_PACKAGE_SCRIPT_FOLDER "/${folder}")
  set(HALVEX_PACKAGE_SCRIPT_UNITS "/${unitFolder}")
  set(scripts ${CMAKE_BINARY_DIR}/packaging/${package})
  set(HALVEX_PACKAGE_SCRIPT_VERBS "${register}")
  configure_file(${PROJECT_SOURCE_DIR}/installer/packaging/postinst.in ${scripts}/postinst @ONLY)
  set(HALVEX_PACKAGE_SCRIPT_VERBS "${remove}")
  configure_file(${PROJECT_SOURCE_DIR}/installer/packaging/prerm.in ${scripts}/prerm @ONLY)

  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${HALVEX_PACKAGE_${package}_NAME})
  set(CPACK_DEBIAN_${COMPONENT}_FILE_NAME ${HALVEX_PACKAGE_${package}_FILE})
  set(CPACK_COMPONENT_${COMPONENT}_DESCRIPTION "Halvex ${HALVEX_PACKAGE_${package}_SUMMARY}
The ${HALVEX_PACKAGE_${package}_SUMMARY} of Halvex, which moves
broadcast media between storage servers and restores the frames of archived
media that are needed, installed in /${folder}.")
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA "${scripts}/postinst;${scripts}/prerm")
  set(conflicts)
  foreach(other IN LISTS HALVEX_PACKAGES)
    if(NOT other STREQUAL package)
      list(APPEND conflicts ${HALVEX_PACKAGE_${other}_NAME})
    endif()
  endforeach()
  list(JOIN conflicts ", " conflicts)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONFLICTS "${conflicts}")
  # Qt finds its platform plug-ins in a package of their own; the engine's
  # FFmpeg libraries are loaded by name.
  set(depends)
  if(KXRConfig IN_LIST HALVEX_PACKAGE_${package}_PROGRAMS OR Halvex IN_LIST HALVEX_PACKAGE_${package}_PROGRAMS)
    list(APPEND depends qt6-qpa-plugins)
  endif()
  if(HalvexEngine IN_LIST HALVEX_PACKAGE_${package}_PROGRAMS AND loadedPackages)
    list(APPEND depends ${loadedPackages})
  endif()
  # The rest: the packages of the system's libraries they link
  # (installer/packaging/PackageDepends.cmake, as cpack starts).
  set(HALVEX_PACKAGE_${package}_DEPENDS "${depends}")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxr)
set(CPACK_PACKAGE_VENDOR Greywell)
set(CPACK_PACKAGE_CONTACT "Halvex packaging <packaging@greywell.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${HALVEX_PACKAGES})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/installer/packaging/PackageDepends.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_THREADS 0)
set(CPACK_STRIP_FILES ON)
foreach(package IN LISTS HALVEX_PACKAGES)
  set(CPACK_HALVEX_${package}_DEPENDS "${HALVEX_PACKAGE_${package}_DEPENDS}")
endforeach()
set(CPACK_HALVEX_PACKAGES ${HALVEX_PACKAGES})
set(CPACK_HALVEX_BIN ${HALVEX_PACKAGE_BIN})
set(CPACK_HALVEX_LISTS ${CMAKE_BINARY_DIR}/packaging)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)

if(HALVEX_TESTS)
  # The packages, made once a test run before the tests that install them
  # (installer/tests, label package), and lintian's verdict on each.
  # The staging folders (the packages' files again, over a gigabyte) go once
  # the packages are made.
  add_test(NAME Packages
    COMMAND sh -c "\"$0\" -G DEB --config \"$1\" && rm -rf \"$2\"" ${CMAKE_CPACK_COMMAND}
            ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # The install verbs that write the units as the packages are made log to
  # a port nobody listens on, never the log service's.
  set_tests_properties(Packages PROPERTIES FIXTURES_SETUP halvexPackages
    LABELS "installer_package_tests;package;slow" ENVIRONMENT "HALVEX_LOG_SERVICE_PORT=9" COST 2000)
  foreach(package IN LISTS HALVEX_PACKAGES)
    add_test(NAME PackageLintian_${package}
      COMMAND lintian --fail-on error --tag-display-limit 0 ${CPACK_PACKAGE_DIRECTORY}/${HALVEX_PACKAGE_${package}_FILE})
    set_tests_properties(PackageLintian_${package} PROPERTIES FIXTURES_REQUIRED halvexPackages
      LABELS "installer_package_tests;package;slow" COST 1500)
  endforeach()
endif()
