// Windows has no cable maker: cables are drivers the user installs.
#include "device/cable_maker.h"

namespace vellantro::device {

std::unique_ptr<CableMaker> makePlatformCableMaker() {
    return nullptr;
}

}  // namespace vellantro::device
