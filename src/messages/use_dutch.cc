// Selects the Dutch catalog for this build.
#include "messages/catalog.h"

const message_catalog& language_catalog() { return DUTCH_CATALOG; }
