// The run's state and its set-up.
#include "run/run_state.h"

#include <new>

#include "messages/fatal.h"

run_state g_run;

void init_run_state() {
  std::uint8_t pending = g_run.header_pending;
  g_run = run_state{};
  g_run.header_pending = pending;
  // Allocated before the new_handler is set, so that a failure leaves it empty for main to
  // report once the arguments say where messages go.
  g_run.head_buffer.reset(new (std::nothrow) std::uint8_t[HEAD_BUFFER_SIZE]);
  // Every other allocation that fails from here on ends the run with the out-of-memory message.
  std::set_new_handler(on_allocation_failure);
}
