// The program's modes: unknown argument, shutdown request, self-test line, import,
// and the host. Main thread; returns the process exit code.
#pragma once

namespace vellantro {

// argv holds UTF-8 (the Windows entry converts its wide arguments first).
int runEntryPoint(int argc, char** argv);

}  // namespace vellantro
