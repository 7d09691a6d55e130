// The run's state and its set-up.
#include "run/run_state.h"

#include <new>

#include "run/fatal.h"

run_state g_run;

void init_run_state() {
  std::uint8_t pending = g_run.header_pending;
  g_run = run_state{};
  g_run.header_pending = pending;
  // Every allocation that fails from here on ends the run with the out-of-memory message.
  std::set_new_handler(exit_out_of_memory);
  g_run.head_buffer.reset(new (std::nothrow) std::uint8_t[HEAD_BUFFER_SIZE]);
  if (!g_run.head_buffer) exit_out_of_memory();
}
