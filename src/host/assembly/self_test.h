// Quick real checks behind "--selftest": the line says yes only when they all pass.
#pragma once

#include "host/locale_catalog.h"

namespace vellantro {

struct SelfTestResult {
    bool passed = false;
    std::string audioBackend;  // name and version of the audio backend, for the line
};

SelfTestResult runSelfTest(const LocaleCatalog& catalog);

}  // namespace vellantro
