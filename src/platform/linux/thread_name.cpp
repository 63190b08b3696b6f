// Linux thread names: the kernel's 16-byte "comm" (15 bytes and the terminator).
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace vellantro::platform {

void setCurrentThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

void nameMainThread(const char*) {}

}  // namespace vellantro::platform
