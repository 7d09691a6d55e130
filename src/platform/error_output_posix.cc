// Standard error on a POSIX host: written at once, unbuffered.
#include <errno.h>
#include <unistd.h>

#include "platform/dos_services.h"

void write_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A closed or failing standard error loses the warning; the run goes on.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}
