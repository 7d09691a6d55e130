# Install rules, the Debian package and the checks of both manual pages and the package.
include(GNUInstallDirs)

install(TARGETS exid exid-nl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/exid.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/exid-nl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/nl/man1)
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "EXID project")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The archivers that /V runs for self-extracting archives.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "arj, unzip, lhasa")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arc")
set(CPACK_STRIP_FILES ON)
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
  add_test(NAME manual_check_finds_faults
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_manual_test.sh
            ${CMAKE_CURRENT_LIST_DIR}/check_manual.sh $<TARGET_FILE:exid> ${PROJECT_SOURCE_DIR}/man/exid.1)
  # The package ships the plain build; a sanitizer build is for tests only.
  if(NOT EXID_SANITIZE)
    add_test(NAME debian_package
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh
              ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
              $<TARGET_FILE:exid> $<TARGET_FILE:exid-nl>)
  endif()
endif()
