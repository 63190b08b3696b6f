// WASAPI shared-mode output stream to one render endpoint. The stream's own audio thread
// ("Pro Audio", FTZ/DAZ) calls the FillCallback in fixed periods, however many frames
// the engine asks for at a time. Operations run on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "device/render_backend.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class WasapiRender final : public RenderBackend {
  public:
    static constexpr int kStartedChecks = 100;  // 1 ms apart

    // `log` (may be null) receives one line for each failing COM call; `threadName`
    // names the thread that fills the stream.
    WasapiRender(FillCallback fill, void* user, std::uint32_t periodFrames,
                 core::Logger* log = nullptr, const char* threadName = "render");
    ~WasapiRender() override;
    WasapiRender(const WasapiRender&) = delete;
    WasapiRender& operator=(const WasapiRender&) = delete;

    // `endpointId` must equal a listed active render endpoint's id unit for unit.
    bool open(std::u16string_view endpointId) override;
    bool start() override;
    void stop() override;
    void close() override;
    bool isOpen() const override;
    // False once the endpoint has been invalidated under the stream, even before stop().
    bool isStarted() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
