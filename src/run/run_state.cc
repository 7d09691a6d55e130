// The run's state and its set-up.
#include "run/run_state.h"

#include <new>

run_state g_run;

void init_run_state() {
  std::uint8_t pending = g_run.header_pending;
  g_run = run_state{};
  g_run.header_pending = pending;
  g_run.head_buffer.reset(new (std::nothrow) std::uint8_t[HEAD_BUFFER_SIZE]);
}
