// Selects the English catalog for this build.
#include "messages/catalog.h"

const message_catalog& language_catalog() { return ENGLISH_CATALOG; }
