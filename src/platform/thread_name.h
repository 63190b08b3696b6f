// Names the calling thread for task managers, debuggers and profilers. Names are short
// ASCII words; Linux keeps the first 15 bytes. Call once at the start of a thread.
#pragma once

namespace vellantro::platform {

// Failure (an old Windows without thread descriptions) leaves the thread unnamed.
void setCurrentThreadName(const char* name);

// Names the process's main thread. On Linux it keeps the program's name, which is what
// ps, top and pidof show for the whole process; on Windows it takes `name`.
void nameMainThread(const char* name);

}  // namespace vellantro::platform
