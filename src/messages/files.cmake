# The catalogs stay out of the core library: each program links its own.
set(EXID_MESSAGES_SOURCES)
set(EXID_ENGLISH src/messages/catalog_en.cc src/messages/use_english.cc
  src/messages/catalog_charset.cc)
set(EXID_DUTCH src/messages/catalog_nl.cc src/messages/use_dutch.cc
  src/messages/catalog_charset.cc)
set(EXID_MESSAGES_TESTS src/messages/catalog_test.cc src/messages/catalog_charset_test.cc)
