// The keyboard's terminal mode, shared by the console and the child-program runner.
#pragma once

// Puts the terminal back into the mode it had before the run (no-op without a keyboard).
void leave_raw_mode();
// Puts the terminal into the run's raw mode again after leave_raw_mode.
void resume_raw_mode();
