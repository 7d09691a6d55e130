set(EXID_SEARCH_SOURCES
  src/search/target.cc
  src/search/directory_scan.cc)
set(EXID_SEARCH_TESTS
  src/search/target_test.cc)
