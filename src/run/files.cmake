set(EXID_RUN_SOURCES src/run/options.cc)
set(EXID_RUN_TESTS src/run/options_test.cc)
