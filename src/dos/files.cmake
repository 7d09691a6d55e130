set(EXID_DOS_SOURCES
  src/dos/dos_path.cc
  src/dos/packed_formats.cc
  src/dos/zip_archive.cc
  src/dos/zip_methods.cc
  src/dos/archive_crc.cc
  src/dos/lz_huffman.cc
  src/dos/lharc_decoders.cc
  src/dos/lzh_archive.cc
  src/dos/arj_archive.cc
  src/dos/zoo_archive.cc)
# The LZH, ARJ and ZOO tests run Debian's arj, jlha, lha and unar; the test encoders and
# oracle helpers are compiled into the unit tests only.
set(EXID_DOS_TESTS
  src/dos/dos_path_test.cc
  src/dos/dos_text_test.cc
  src/dos/zip_test_encoders.cc
  src/dos/zip_methods_test.cc
  src/dos/zip_archive_test.cc
  src/dos/archive_crc_test.cc
  src/dos/archive_oracle.cc
  src/dos/lzh_test_encoders.cc
  src/dos/zoo_test_encoder.cc
  src/dos/arj_archive_test.cc
  src/dos/lzh_archive_test.cc
  src/dos/zoo_archive_test.cc)
