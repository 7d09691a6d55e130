// The pause a key makes in a listing.
#pragma once

// Holds the listing at a prompt after a key; false to go on, true on Escape, which has been
// told.
bool pause_or_quit();
