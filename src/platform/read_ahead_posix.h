// The read-ahead engine's side of the directory chain, the listings and the file calls.
// POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos_services.h"
#include "platform/listed_directory_posix.h"

// Reads until `size` bytes are in, the file ends or a read fails; pread from `offset`
// when it is given. The count read, or -1 when the first read fails.
long read_fully(int handle, const std::uint64_t* offset, std::uint8_t* out, std::size_t size);

// The chain is about to open the subdirectory `name` of its directory `parent_id`: the readers
// move on to it, or stop when the walk is not the one they foresaw.
void read_ahead_enter(int parent_id, const std::string& name);
// Fills `listing` with the entries of the directory open as `fd` when the readers listed it
// (the chain's descriptor of the directory it entered last is checked to be that one); false
// otherwise, and the caller reads it itself.
bool read_ahead_listing(int fd, listed_directory& listing);
// The chain is about to close `fd`: nothing more is served for it.
void read_ahead_forget(int fd);

// The file `name` of the directory open as `directory_fd` as opened and read ahead; nothing
// when it was not, or when the readers' open failed (the caller then opens it itself, as it
// would have).
std::optional<dos_file> read_ahead_open(int directory_fd, const char* name);
// Serve the file calls from the head read ahead, when `file` is the one read_ahead_open
// handed out; false when the call is the caller's to make.
bool read_ahead_read(dos_file& file, std::uint8_t* out, std::size_t size, long& count);
// The same, leaving the bytes in the head read ahead: `data` points at them until the file is
// closed.
bool read_ahead_view(const dos_file& file, std::size_t size, const std::uint8_t*& data, long& count);
bool read_ahead_read_at(dos_file& file, std::uint64_t offset, std::uint8_t* out,
                        std::size_t size, long& count);
void read_ahead_seek(dos_file& file);
// Lets go of what was read ahead for `file`; its descriptor, if it has one, is the caller's
// to close.
void read_ahead_close(const dos_file& file);
// Ends the reading ahead and the reader threads, before the process exits: nothing of the
// program may run beside the exit's destructors.
void end_read_ahead();
// Test hook: the files the readers have read so far.
std::uint64_t read_ahead_files_read();
