// Linux entry: arguments are taken as the UTF-8 bytes the shell passed.
#include <csignal>

#include "host/assembly/entry_point.h"

int main(int argc, char** argv) {
    // A reader that vanished must not kill the host through a pipe write.
    std::signal(SIGPIPE, SIG_IGN);
    return vellantro::runEntryPoint(argc, argv);
}
