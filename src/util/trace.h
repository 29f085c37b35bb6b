#pragma once

namespace vorn {
// Notes that start-up reached `step`: a line "step nanoseconds" (monotonic clock) appended to the
// file named by VORN_TRACE_FILE when the program started. Without that variable it does nothing;
// the start-up bench reads the file to show where the time goes.
void trace_step(const char* step);
}
