// The category of a file named .COM, judged from the bytes read from its head alone.
#pragma once

#include <cstdint>

#include "classify/byte_view.h"
#include "classify/categories.h"

// The category of a .COM file whose first bytes are `head` (exactly the bytes read);
// `check_sfx` adds the self-extractor tests. Reads no file.
classification classify_com(bytes head, bool check_sfx);
