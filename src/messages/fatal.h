// The banner and the one way a run ends on an error.
#pragma once

// Prints the build's banner line.
void print_banner();
// Prints the usage text.
void print_usage();
// Prints message `number` (MSG_USAGE .. MSG_NO_ARCHIVE_SUPPORT) and ends the run with exit code 1.
[[noreturn]] void show_message_and_exit(int number);
// Prints the out-of-memory message and ends the run with exit code 1. On a helper thread it
// throws std::bad_alloc instead: the thread gives its work up, and the main thread ends the run.
[[noreturn]] void show_no_memory_and_exit();
// The run's new_handler: an allocation past the bound on the archives' memory lifts it and is
// made again (the archives are passed over); any other failure is show_no_memory_and_exit.
void on_allocation_failure();
