set(EXID_REPORT_SOURCES
  src/report/file_report.cc
  src/report/archive_listing.cc
  src/report/totals.cc
  src/report/json_record.cc)
set(EXID_REPORT_TESTS
  src/report/file_report_test.cc
  src/report/json_record_test.cc)
