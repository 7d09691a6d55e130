// A libarchive.so.13 that has the first function the archive reader takes and none of the
// others: a library that loads but cannot serve it. Test-only.
extern "C" void* archive_read_new() { return nullptr; }
