# End-to-end tests: the real programs on real files in scratch directories.
add_executable(exid_e2e_tests
  tests/e2e_support.cc
  tests/scratch_files.cc
  tests/command_line_test.cc
  tests/host_command_line_test.cc
  tests/listing_test.cc
  tests/pause_test.cc
  tests/example_tree_test.cc
  tests/hostile_tree_test.cc
  tests/json_output_test.cc
  tests/csv_output_test.cc
  tests/passed_over_test.cc
  tests/read_ahead_test.cc)
target_include_directories(exid_e2e_tests PRIVATE tests src)
target_compile_definitions(exid_e2e_tests PRIVATE
  EXID_PATH="$<TARGET_FILE:exid>"
  EXID_NL_PATH="$<TARGET_FILE:exid-nl>"
  EXID_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  EXID_EXAMPLE_TREE="${EXID_EXAMPLE_TREE}"
  EXID_VERSION="${EXID_VERSION}")
target_include_directories(exid_e2e_tests SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(exid_e2e_tests PRIVATE GTest::gtest_main)
add_dependencies(exid_e2e_tests exid exid-nl example_tree)
gtest_discover_tests(exid_e2e_tests DISCOVERY_TIMEOUT 60)
# Once more on the sequential path, without reader threads.
gtest_discover_tests(exid_e2e_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "jobs1."
                     PROPERTIES ENVIRONMENT EXID_E2E_JOBS=1)
target_sources(exid_e2e_tests PRIVATE tests/sfx_fixtures.cc tests/archive_listing_test.cc)

# A library preloaded into a run to hold its children between their fork and their exec; built
# without the sanitizers, as it is loaded into programs that have none too.
add_library(held_exec SHARED tests/held_exec.cc)
# And one whose operator new fails on the helper threads, for a run short of memory there.
add_library(failing_new SHARED tests/failing_new.cc)
foreach(library held_exec failing_new)
  set_target_properties(${library} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
endforeach()
target_compile_definitions(exid_e2e_tests PRIVATE HELD_EXEC_LIBRARY="$<TARGET_FILE:held_exec>"
                           FAILING_NEW_LIBRARY="$<TARGET_FILE:failing_new>")
add_dependencies(exid_e2e_tests held_exec failing_new)

# --archives end to end, with archives made at test time; the build without archive support
# is linked as two programs of its own.
if(LibArchive_FOUND)
  find_package(ZLIB REQUIRED)
  foreach(program exid exid-nl)
    if(program STREQUAL exid)
      set(catalog ${EXID_ENGLISH})
    else()
      set(catalog ${EXID_DUTCH})
    endif()
    add_executable(${program}_without_archives src/run/main.cc ${EXID_PROGRAM_SCAN} ${catalog}
                   ${EXID_NO_ARCHIVE_READER})
    target_link_libraries(${program}_without_archives PRIVATE exid_core)
  endforeach()
  # A libarchive.so.13 in a folder of its own, which LD_LIBRARY_PATH puts before the real one.
  add_library(incomplete_libarchive SHARED tests/incomplete_libarchive.cc)
  set_target_properties(incomplete_libarchive PROPERTIES OUTPUT_NAME archive SUFFIX .so.13
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/incomplete-libarchive)
  target_sources(exid_e2e_tests PRIVATE tests/archive_fixtures.cc tests/archive_test.cc
                 tests/early_zip_test.cc src/dos/zip_test_encoders.cc
                 tests/arc_archives_test.cc src/dos/arc_test_packers.cc
                 tests/dos_archives_test.cc src/dos/lzh_test_encoders.cc src/dos/zoo_test_encoder.cc
                 src/dos/lharc_decoders.cc src/dos/lz_huffman.cc src/dos/archive_crc.cc)
  target_link_libraries(exid_e2e_tests PRIVATE ZLIB::ZLIB)
  target_compile_definitions(exid_e2e_tests PRIVATE
    EXID_WITHOUT_ARCHIVES_PATH="$<TARGET_FILE:exid_without_archives>"
    EXID_NL_WITHOUT_ARCHIVES_PATH="$<TARGET_FILE:exid-nl_without_archives>"
    INCOMPLETE_LIBARCHIVE_DIR="$<TARGET_FILE_DIR:incomplete_libarchive>")
  add_dependencies(exid_e2e_tests exid_without_archives exid-nl_without_archives
                   incomplete_libarchive)

  # The programs load libarchive only for --archives, so they must not be linked against it.
  add_test(NAME programs_not_linked_against_libarchive
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_not_linked.sh libarchive
            $<TARGET_FILE:exid> $<TARGET_FILE:exid-nl>)
endif()

# The structure check (include flow and circles, the platform's share, function length,
# shared state) catches each fault on a small tree of its own.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME structure_check_finds_faults
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_structure_test.py
                 ${CMAKE_CURRENT_LIST_DIR}/check_structure.py)

# Real Windows programs, PE32 and PE32+, console and GUI, and a PE32 DLL, built by mingw-w64
# for the new-header tests (bash tests/install_deps installs it).
find_program(EXID_MINGW32_GCC i686-w64-mingw32-gcc REQUIRED)
find_program(EXID_MINGW64_GCC x86_64-w64-mingw32-gcc REQUIRED)
set(EXID_PE_PROGRAMS ${CMAKE_BINARY_DIR}/pe-programs)
set(pe_outputs)
foreach(bits 32 64)
  foreach(form console gui dll)
    set(flags -Os -s -Wl,--no-insert-timestamp)
    set(source ${CMAKE_CURRENT_LIST_DIR}/pe_programs/${form}.c)
    set(output ${EXID_PE_PROGRAMS}/${form}${bits}.exe)
    if(form STREQUAL gui)
      list(APPEND flags -mwindows)
    elseif(form STREQUAL dll)
      list(APPEND flags -shared)
      set(source ${CMAKE_CURRENT_LIST_DIR}/pe_programs/console.c)
      set(output ${EXID_PE_PROGRAMS}/library${bits}.dll)
    endif()
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${EXID_PE_PROGRAMS}
      COMMAND ${EXID_MINGW${bits}_GCC} ${flags} -o ${output} ${source}
      DEPENDS ${source}
      COMMENT "Building the Windows test program ${output}")
    list(APPEND pe_outputs ${output})
  endforeach()
endforeach()
add_custom_target(pe_programs DEPENDS ${pe_outputs})
add_dependencies(exid_e2e_tests pe_programs)
target_compile_definitions(exid_e2e_tests PRIVATE EXID_PE_PROGRAMS="${EXID_PE_PROGRAMS}")
target_sources(exid_e2e_tests PRIVATE tests/new_formats_test.cc)
