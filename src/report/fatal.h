// The banner and the one way a run ends on an error.
#pragma once

// From here on the messages go to standard error: standard output is for records alone.
void send_messages_to_error_output();
// Prints the build's banner line.
void print_banner();
// Prints the usage text.
void print_usage();
// Prints the usage text, then the list of long options (--help).
void print_help();
// Prints the program's name and version (--version).
void print_version();
// Prints message `number` (MSG_USAGE .. MSG_NO_ARCHIVE_SUPPORT) where messages go.
void show_message(int number);
// Prints message `number` and ends the run with exit code 1.
[[noreturn]] void show_message_and_exit(int number);
// Prints the out-of-memory message and ends the run with exit code 1. On a helper thread it
// throws std::bad_alloc instead: the thread gives its work up, and the main thread ends the run.
[[noreturn]] void show_no_memory_and_exit();
// The run's new_handler: an allocation past the bound on the archives' memory lifts it and is
// made again (the archives are passed over); any other failure is show_no_memory_and_exit.
void on_allocation_failure();
