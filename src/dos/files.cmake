set(EXID_DOS_SOURCES src/dos/dos_path.cc)
set(EXID_DOS_TESTS src/dos/dos_path_test.cc src/dos/dos_text_test.cc)
