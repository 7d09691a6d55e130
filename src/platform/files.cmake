# packed_reader.cc uses no host service and is built on every host; the rest is the POSIX
# implementation of the host services, and its tests run only there.
set(EXID_PLATFORM_SOURCES src/platform/packed_reader.cc)
set(EXID_PLATFORM_TESTS src/platform/packed_reader_test.cc)
if(UNIX)
  list(APPEND EXID_PLATFORM_SOURCES
    src/platform/any_case_posix.cc
    src/platform/dos_services_posix.cc
    src/platform/file_posix.cc
    src/platform/host_directory_posix.cc
    src/platform/find_posix.cc
    src/platform/locale_posix.cc
    src/platform/program_search_posix.cc)
  list(APPEND EXID_PLATFORM_TESTS
    src/platform/posix_test_support.cc
    src/platform/any_case_posix_test.cc
    src/platform/dos_services_posix_test.cc
    src/platform/file_posix_test.cc
    src/platform/find_posix_test.cc
    src/platform/host_directory_posix_test.cc
    src/platform/program_search_posix_test.cc)
endif()
# Archive reading: through libarchive where the build has it, else a reader that opens nothing.
set(EXID_ARCHIVE_READER src/platform/archive_reader_libarchive.cc)
set(EXID_NO_ARCHIVE_READER src/platform/archive_reader_none.cc)

# The program-search tests start child_probe under other names. exid_tests is defined
# after this file is read, so the probe is tied to it once the whole file has been read.
function(exid_add_platform_test_programs)
  if(TARGET exid_tests AND UNIX)
    add_executable(child_probe src/platform/child_probe_main.cc)
    add_dependencies(exid_tests child_probe)
    target_compile_definitions(exid_tests PRIVATE CHILD_PROBE="$<TARGET_FILE:child_probe>")
  endif()
endfunction()
cmake_language(DEFER CALL exid_add_platform_test_programs)
