// Quick real checks behind "--selftest": the line says yes only when they all pass.
#pragma once

#include "core/locale_catalog.h"

namespace vellantro {

struct SelfTestResult {
    bool passed = false;
    std::string audioBackend;  // name and version of the audio backend, for the line
};

SelfTestResult runSelfTest(const core::LocaleCatalog& catalog);

}  // namespace vellantro
