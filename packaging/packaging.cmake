# Install rules, the Debian package and the checks of both manual pages and the package.
include(GNUInstallDirs)

set(EXID_MAINTAINER "EXID project <exid@exid.localhost>")

# Manual pages and the changelog go out compressed, as Debian installs them (gzip -9n: no
# name, no time stamp, so the bytes depend on the text alone). exid-nl's English page is
# exid's: one page describes both programs. The pages get the project's version first.
find_program(EXID_GZIP gzip REQUIRED)
set(EXID_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${EXID_PACKAGING_OUT}/changelog @ONLY)
set(EXID_COMPRESSED)
foreach(source man/exid.1 man/exid-nl.1 changelog)
  get_filename_component(name ${source} NAME)
  if(source STREQUAL changelog)
    set(input ${EXID_PACKAGING_OUT}/changelog)
  else()
    set(input ${EXID_PACKAGING_OUT}/pages/${name})
    add_custom_command(OUTPUT ${input}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${input}
              -DVERSION=${EXID_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/set_version.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_LIST_DIR}/set_version.cmake VERBATIM)
  endif()
  add_custom_command(OUTPUT ${EXID_PACKAGING_OUT}/${name}.gz
    COMMAND ${EXID_GZIP} -9n -c ${input} > ${EXID_PACKAGING_OUT}/${name}.gz
    DEPENDS ${input} VERBATIM)
  list(APPEND EXID_COMPRESSED ${EXID_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${EXID_COMPRESSED})
file(MAKE_DIRECTORY ${EXID_PACKAGING_OUT}/english)
file(CREATE_LINK exid.1.gz ${EXID_PACKAGING_OUT}/english/exid-nl.1.gz SYMBOLIC)

install(TARGETS exid exid-nl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${EXID_PACKAGING_OUT}/exid.1.gz ${EXID_PACKAGING_OUT}/english/exid-nl.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${EXID_PACKAGING_OUT}/exid-nl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/nl/man1)
# Bash completion, found by the command's name: one file for both programs.
file(CREATE_LINK exid ${EXID_PACKAGING_OUT}/exid-nl-completion SYMBOLIC)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/exid-completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME exid)
install(FILES ${EXID_PACKAGING_OUT}/exid-nl-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME exid-nl)
install(FILES ${EXID_PACKAGING_OUT}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The library: shared and static, its headers and its pkg-config file, whose paths are found
# from where it lies, so that one file serves wherever the package is unpacked.
# On a multiarch host the library goes into the architecture's folder, as Debian's do.
set(EXID_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(EXID_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(EXID_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
install(TARGETS exid_lib exid_lib_static
        LIBRARY DESTINATION ${EXID_LIBDIR} ARCHIVE DESTINATION ${EXID_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/exid/exid.h ${PROJECT_SOURCE_DIR}/src/exid/verdict.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/exid)
file(RELATIVE_PATH EXID_PC_PREFIX /${EXID_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" EXID_PC_PREFIX "${EXID_PC_PREFIX}")
set(EXID_PC_PREFIX "\${pcfiledir}/${EXID_PC_PREFIX}")
set(EXID_PC_LIBDIR ${EXID_LIBDIR})
configure_file(${PROJECT_SOURCE_DIR}/src/exid/exid.pc.in ${EXID_PACKAGING_OUT}/exid.pc @ONLY)
install(FILES ${EXID_PACKAGING_OUT}/exid.pc DESTINATION ${EXID_LIBDIR}/pkgconfig)
# One package holds the programs and the library, its link for the linker among them.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME exid)
# OPTIONAL: the README is installed whenever it exists at install time.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME exid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "EXID project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "identify packed, protected and self-extracting DOS programs")
set(CPACK_PACKAGE_DESCRIPTION
    "EXID walks a directory tree and tells for each DOS .EXE and .COM file how
it was made runnable: a plain program, a file compressed or packed by PKLITE,
LZEXE, DIET, EXEPACK, PACK, TINYPROG, SCRNCH, SHRINK or ICE, a file protected
by the EPW password protector, a self-extracting ARJ, ZIP, LHARC, LHA, PAK,
ARC, DWC, ZOO, LARC, HYPER or SCRNCH archive, a Windows or OS/2 new-format
executable, or a misnamed file. For EXE files it shows how far the file size
differs from the size the MZ header announces, which reveals overlay data.
A batch mode reports the category of the first matching file as the exit
status, and option /V lists self-extracting archives with the host's
archivers. Option --archives looks into ZIP, LZH, 7z, RAR, CAB, ISO and tar
archives with libarchive.

The package holds the English program exid and the Dutch program exid-nl.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EXID_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# --archives loads libarchive at run time, where dpkg-shlibdeps cannot see it; 3.4.0 brought
# the RAR5 reader, the newest function it takes.
if(LibArchive_FOUND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13 (>= 3.4.0)")
endif()
# The archivers that /V runs for self-extracting archives.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "arj, unzip, lhasa")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arc")
set(CPACK_STRIP_FILES ON)
# The shared library's shlibs file, and the trigger that runs ldconfig after it is installed.
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${EXID_PACKAGING_OUT}/control/shlibs @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/triggers ${EXID_PACKAGING_OUT}/control/triggers COPYONLY)
# The postinst and postrm do nothing: CPack's would call ldconfig, which the trigger runs.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${EXID_PACKAGING_OUT}/control/shlibs ${EXID_PACKAGING_OUT}/control/triggers
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm)
include(CPack)

if(BUILD_TESTING)
  foreach(program exid exid-nl)
    if(program STREQUAL exid)
      set(options_heading OPTIONS)
    else()
      set(options_heading OPTIES)
    endif()
    add_test(NAME manual_page_${program}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_manual.sh
              $<TARGET_FILE:${program}> ${PROJECT_SOURCE_DIR}/man/${program}.1 ${options_heading})
  endforeach()
  add_test(NAME bash_completion
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_completion.sh
            ${CMAKE_CURRENT_LIST_DIR}/exid-completion.bash)
  add_test(NAME manual_check_finds_faults
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_manual_test.sh
            ${CMAKE_CURRENT_LIST_DIR}/check_manual.sh $<TARGET_FILE:exid> ${PROJECT_SOURCE_DIR}/man/exid.1)
  # The package ships the plain build; a sanitizer build is for tests only.
  if(NOT EXID_SANITIZE AND NOT EXID_TSAN)
    add_test(NAME version_bump
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_version_bump.sh ${PROJECT_SOURCE_DIR})
    set_tests_properties(version_bump PROPERTIES TIMEOUT 600)
  endif()
  if(NOT EXID_SANITIZE)
    add_test(NAME debian_package
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh
              ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
              $<TARGET_FILE:exid> $<TARGET_FILE:exid-nl> $<BOOL:${LibArchive_FOUND}>)
  endif()
endif()
