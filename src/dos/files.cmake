set(EXID_DOS_SOURCES src/dos/dos_path.cc src/dos/arc_archive.cc src/dos/arc_decoders.cc)
set(EXID_DOS_TESTS src/dos/dos_path_test.cc src/dos/arc_archive_test.cc src/dos/arc_decoders_test.cc
    src/dos/arc_test_packers.cc src/dos/memory_source.cc)
