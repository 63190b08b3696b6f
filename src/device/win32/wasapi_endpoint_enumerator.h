// Lists the active MMDevice render and capture endpoints with friendly name, container
// id and device-tree parent. Created, used and destroyed on the main thread, which it
// joins to the multithreaded COM apartment.
#pragma once

#include <memory>

#include "device/endpoint_enumerator.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class WasapiEndpointEnumerator final : public EndpointEnumerator {
  public:
    // Never fails; without COM or the MMDevice enumerator every listing is empty. `log`
    // (may be null) receives one line for each failing COM call.
    explicit WasapiEndpointEnumerator(core::Logger* log = nullptr);
    ~WasapiEndpointEnumerator() override;
    WasapiEndpointEnumerator(const WasapiEndpointEnumerator&) = delete;
    WasapiEndpointEnumerator& operator=(const WasapiEndpointEnumerator&) = delete;

    std::vector<EndpointInfo> listEndpoints() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
