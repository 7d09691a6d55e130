# The library: its API over the core, with the English texts its records give and the Dutch
# ones its category list gives beside them.
set(EXID_LIBRARY_SOURCES src/exid/exid.cc ${EXID_ENGLISH} src/messages/catalog_nl.cc)
set(EXID_LIBRARY_TESTS src/exid/exid_test.cc)
# The scan that the programs' main runs into their report, with the report's own records.
set(EXID_PROGRAM_SCAN src/exid/report_scan.cc)
