# End-to-end tests: the real programs on real files in scratch directories.
add_executable(exid_e2e_tests
  tests/e2e_support.cc
  tests/command_line_test.cc
  tests/hostile_tree_test.cc)
target_include_directories(exid_e2e_tests PRIVATE tests)
target_compile_definitions(exid_e2e_tests PRIVATE
  EXID_PATH="$<TARGET_FILE:exid>"
  EXID_NL_PATH="$<TARGET_FILE:exid-nl>"
  EXID_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries(exid_e2e_tests PRIVATE GTest::gtest_main)
add_dependencies(exid_e2e_tests exid exid-nl)
gtest_discover_tests(exid_e2e_tests DISCOVERY_TIMEOUT 60)
