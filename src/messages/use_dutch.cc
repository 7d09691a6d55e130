// Selects the Dutch catalog for this build.
#include "messages/catalog.h"

const message_catalog& catalog() { return DUTCH_CATALOG; }
