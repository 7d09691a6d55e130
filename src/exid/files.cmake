# The library: its API over the core, with the English texts its records give and the Dutch
# ones its category list gives beside them.
set(EXID_LIBRARY_SOURCES src/exid/exid.cc ${EXID_ENGLISH} src/messages/catalog_nl.cc)
set(EXID_LIBRARY_TESTS src/exid/exid_test.cc)
# The programs: their entry, which scans through the library's scan for the program.
set(EXID_PROGRAM_SOURCES src/run/main.cc src/exid/program_scan.cc)
