set(EXID_SEARCH_SOURCES
  src/search/target.cc
  src/search/directory_scan.cc
  src/search/archive_names.cc
  src/search/archive_walk.cc)
set(EXID_SEARCH_TESTS
  src/search/target_test.cc
  src/search/archive_walk_test.cc)
