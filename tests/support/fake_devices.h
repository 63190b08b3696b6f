// The smallest stand-ins for the device manager's platform side, for tests that need a
// configured manager but no audio: a fixed endpoint list and a render stream that only
// keeps its open/started flags. A real WASAPI device tree cannot run here.
#pragma once

#include <string_view>
#include <vector>

#include "device/endpoint_enumerator.h"
#include "device/render_backend.h"

namespace vellantro::testing {

class ListedEndpoints : public device::EndpointEnumerator {
  public:
    std::vector<device::EndpointInfo> listEndpoints() override { return endpoints; }
    std::vector<device::EndpointInfo> endpoints;
};

class SilentBackend : public device::RenderBackend {
  public:
    bool open(std::u16string_view) override { return open_ = true; }
    bool start() override { return started_ = open_; }
    void stop() override { started_ = false; }
    void close() override { open_ = started_ = false; }
    bool isOpen() const override { return open_; }
    bool isStarted() const override { return started_; }

  private:
    bool open_ = false;
    bool started_ = false;
};

}  // namespace vellantro::testing
