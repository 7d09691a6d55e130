// The summary that ends a normal run.
#pragma once

// Releases head_buffer and prints the totals; ends the run with MSG_NO_FILES when
// no file was counted.
void print_totals();
