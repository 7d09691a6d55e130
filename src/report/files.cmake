set(EXID_REPORT_SOURCES)
list(APPEND EXID_REPORT_SOURCES src/report/archive_listing.cc)
set(EXID_REPORT_TESTS)
