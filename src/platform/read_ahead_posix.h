// The read-ahead engine's side of the directory listing and the file calls. POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/listed_directory_posix.h"

// Reads until `size` bytes are in, the file ends or a read fails; pread from `offset`
// when it is given. The count read, or -1 when the first read fails.
long read_fully(int handle, const std::uint64_t* offset, std::uint8_t* out, std::size_t size);
// Fills `listing`'s names and entries, sorted by name, from the directory open as `fd`,
// which stays open; false when it cannot be read.
bool list_open_directory(int fd, listed_directory& listing);

// The listing of `directory` as read ahead, when the readers have it and the scan's walk
// reached it in the order foreseen; null otherwise, and the caller reads it itself. A
// directory the walk did not foresee ends the reading ahead for the rest of the run.
const listed_directory* read_ahead_listing(const std::string& directory);
// Called with the directory the scan has just read itself: when it is the one the plan starts
// from, the readers take it over and start, and their copy is returned; else `listing`.
const listed_directory* read_ahead_begin(listed_directory& listing);
// The open descriptor of `directory` when the readers hold it, else -1.
int read_ahead_directory_fd(std::string_view directory);

// The file at host path `path` as opened and read ahead; nothing when it was not, or when
// the readers' open failed (the caller then opens it itself, as it would have).
std::optional<dos_file> read_ahead_open(const std::string& path);
// Serve the file calls from the head read ahead, when `file` is the one read_ahead_open
// handed out; false when the call is the caller's to make.
bool read_ahead_read(const dos_file& file, std::uint8_t* out, std::size_t size, long& count);
bool read_ahead_read_at(const dos_file& file, std::uint64_t offset, std::uint8_t* out,
                        std::size_t size, long& count);
void read_ahead_seek(const dos_file& file);
bool read_ahead_close(const dos_file& file);
