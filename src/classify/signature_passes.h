// The ways the one-pass search can be made, each callable by itself. For the tests and the
// fuzz target that hold them to the same results; the program calls find_each_signature.
#pragma once

#include <cstdint>
#include <span>

#include "classify/signature_search.h"

// The ways that one pass can be made; find_each_signature takes the widest the host runs.
enum class each_signature_pass { by_list, avx2, avx512 };
// Every pass, so that whatever holds them to the same results takes a new one too.
inline constexpr each_signature_pass EACH_SIGNATURE_PASSES[] = {
    each_signature_pass::by_list, each_signature_pass::avx2, each_signature_pass::avx512};
// True when this host's processor runs `pass`.
bool host_runs(each_signature_pass pass);
// find_each_signature made by `pass`; by list where the host or the lists do not allow it.
std::uint32_t find_each_signature_by(each_signature_pass pass, bytes data, std::uint16_t window,
                                     std::span<const needle_list> lists);
