// Readiness waits of the socket component: poll(2), so descriptors above
// FD_SETSIZE work, with an interrupted wait resumed for the time left.
#pragma once

#include <poll.h>

#include <string>

namespace ZellComponent {
namespace detail {

// Waits up to `ms` milliseconds of real time (a camera answers in real time,
// whatever speed the library's clock runs at). Returns poll's result: the
// number of ready descriptors, 0 on time-out, -1 on failure (errno set).
// With n == 0 this is a plain sleep ending with 0.
int PollFor(pollfd* fds, nfds_t n, unsigned int ms);

// Tails of the length-refusal texts, naming the largest accepted length.
std::string LenTail();     // "] Data length higher then max buffer len (65536)"
std::string LengthTail();  // "] Data length higher then max buffer length (65536)"

// The text of `data` up to its first zero byte, never past `len` bytes.
std::string TextOf(const char* data, unsigned long len);

}  // namespace detail
}  // namespace ZellComponent
