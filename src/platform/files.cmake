set(EXID_PLATFORM_SOURCES)
if(UNIX)
  list(APPEND EXID_PLATFORM_SOURCES
    src/platform/dos_services_posix.cc
    src/platform/file_posix.cc
    src/platform/find_posix.cc
    src/platform/program_search_posix.cc)
endif()
set(EXID_PLATFORM_TESTS)
