// The desktop's animation switch on Windows: the client-area animation setting.
#include "ui/system_animations.h"

#include <windows.h>

namespace vellantro::ui {

bool systemAnimationsEnabled() {
    BOOL enabled = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0)) {
        return true;
    }
    return enabled != FALSE;
}

}  // namespace vellantro::ui
