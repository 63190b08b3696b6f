#include "host/assembly/self_test.h"

#include "app/audio_backend.h"

namespace vellantro {

SelfTestResult runSelfTest(const LocaleCatalog& catalog) {
    SelfTestResult result;
    result.audioBackend = app::audioBackendDescription();
    // A catalog that loaded has every key non-empty; check the ones this line uses.
    const bool catalogLoaded = !catalog.text(MessageKey::cli_self_test).empty() &&
                               !catalog.text(MessageKey::value_yes).empty() &&
                               !catalog.text(MessageKey::value_no).empty();
    result.passed = catalogLoaded && !result.audioBackend.empty();
    return result;
}

}  // namespace vellantro
