// Pauses LeakSanitizer's bookkeeping for allocations made in a scope. The software GL
// driver keeps a few bytes for the life of the process and unloads its own code at
// exit, so LeakSanitizer would report them with no stack to suppress by. Only tests
// that open a GL window use it; everything else stays leak-checked.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vellantro::testing {

class LeakCheckPause {
public:
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    // Not defaulted, so a pause held only for its scope is not an unused variable.
    LeakCheckPause() {}
    ~LeakCheckPause() {}
#endif
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

}  // namespace vellantro::testing
