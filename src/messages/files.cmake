# The banner and the fatal messages go into the core library; the catalogs stay out of it:
# each program links its own.
set(EXID_MESSAGES_SOURCES src/messages/fatal.cc)
set(EXID_ENGLISH src/messages/catalog_en.cc src/messages/use_english.cc
  src/messages/catalog_charset.cc)
set(EXID_DUTCH src/messages/catalog_nl.cc src/messages/use_dutch.cc
  src/messages/catalog_charset.cc)
set(EXID_MESSAGES_TESTS src/messages/catalog_test.cc src/messages/catalog_charset_test.cc)
