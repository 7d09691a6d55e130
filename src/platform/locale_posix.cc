// The character set of the terminal, from the locale the environment names.
#include <langinfo.h>
#include <strings.h>

#include <clocale>

#include "platform/dos_services.h"

bool locale_uses_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = ::nl_langinfo(CODESET);
  return ::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0;
}
