// Selects the English catalog for this build.
#include "messages/catalog.h"

const message_catalog& catalog() { return ENGLISH_CATALOG; }
