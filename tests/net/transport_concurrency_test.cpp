// The transport under concurrent use: a phone streaming and pressing buttons while the
// studio and a hotkey thread change the state and read the counters. Run under
// ThreadSanitizer, which reports any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "net/transport.h"
#include "phonesim/phone_client.h"
#include "support/fixed_pairing_policy.h"

namespace vellantro::net {
namespace {

constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::uint32_t kLoopback = 0x7F000001;

// A sink with its own mutex, taken inside the transport's, as the real one does.
class LockingSink final : public ControlActionSink {
  public:
    // Any non-zero action succeeds, while action 0 succeeds only if the state's reserved byte is
    // 1. The hotkeys and the phone send only 1 and 2, so their calls get true.
    bool apply(std::uint8_t action, const ControlState& state) override {
        std::lock_guard lock(mutex_);
        ++applied_;
        lastMuted_ = state.muted;
        return action != 0 || state.reservedByte == 1;
    }
    bool setFavourite(std::uint32_t, std::int32_t) override {
        std::lock_guard lock(mutex_);
        return true;
    }
    int applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }

  private:
    std::mutex mutex_;
    int applied_ = 0;
    bool lastMuted_ = false;
};

TEST(TransportConcurrency, StatePushesAndActionsFromSeveralThreads) {
    AudioRing ring(AudioRing::kHostCapacityFrames);
    vellantro::testing::FixedPairingPolicy policy{true};
    LockingSink sink;
    Transport transport(ring, policy, &sink);
    TransportConfig config;
    // Port 0 lets the system pick a free port, so the real numbers must be read back from the
    // transport after start().
    config.controlPort = 0;
    config.audioPort = 0;
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);

    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect({kLoopback, transport.boundControlPort()}));
    ASSERT_TRUE(phone.sendHello(kPhone, "P"));
    phonesim::ReceivedFrame f;
    // The hello's reply is text and has to be taken off the connection here, because consume()
    // below decodes every frame as a state.
    ASSERT_EQ(phone.read(f, 2000), phonesim::ReadStatus::Frame);
    ASSERT_EQ(f.text().rfind("accepted:", 0), 0u);

    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread hotkeys([&] {
        for (int i = 0; i < kRounds; ++i) {
            transport.applyAction(1);
            transport.applyAction(2);
        }
    });
    std::thread studio([&] {
        for (int i = 0; i < kRounds; ++i) {
            transport.setFavourite(i % 3, i + 1, "Pad " + std::to_string(i));
            // Reading and replacing are separate calls, so a hotkey or phone action can land
            // between them. That is why the test later compares the phone's state with the
            // transport's instead of expecting fixed values.
            ControlState s = transport.controlState();
            s.labels[1] = "whole";
            transport.replaceState(s);
            (void)transport.counters();
            (void)transport.sessionInfo();
        }
    });
    // Draining the ring adds a concurrent reader on the audio side while datagrams arrive. It runs
    // until done is set, after the transport has stopped.
    std::thread pump([&] {
        std::int16_t block[4096];
        while (!done.load()) {
            ring.read(block, 4096);
            std::this_thread::yield();
        }
    });
    phonesim::AudioSender sender;
    ASSERT_TRUE(sender.open(kLoopback));
    std::int16_t samples[480] = {};
    std::uint32_t actionsAcked = 0;
    ControlState last;  // the newest state the phone has heard
    const auto consume = [&](const phonesim::ReceivedFrame& frame) {
        const bool ack = frame.header.type == 5;
        actionsAcked += ack ? 1 : 0;
        // A type 5 frame carries four bytes ahead of the state, so decoding starts after them; in
        // other frames the state starts at byte 0.
        const std::size_t skip = ack ? 4 : 0;
        ASSERT_TRUE(decodeState(frame.payload.data() + skip, frame.payload.size() - skip, last));
    };
    for (std::uint32_t seq = 1; seq <= kRounds; ++seq) {
        // The third argument is the position of the datagram's first sample: sequence 1 starts at
        // 0, sequence 3 at 960.
        sender.send({kLoopback, transport.boundAudioPort()}, seq, (seq - 1) * 480, samples, 480);
        if (seq % 10 == 0) {
            ASSERT_TRUE(phone.sendAction(seq, 2));
        }
        // A zero timeout takes only what has already arrived, so reading pushes never holds up the
        // sending.
        while (phone.read(f, 0) == phonesim::ReadStatus::Frame) {
            consume(f);
        }
    }
    hotkeys.join();
    studio.join();
    // Once the other threads are done, the pushes settle on the transport's state.
    while (phone.read(f, 500) == phonesim::ReadStatus::Frame) {
        consume(f);
    }
    // Sequences 10, 20 and so on up to 200 each sent one action, so 20 acknowledgements are due.
    // The count is exact because the loop above reads until the connection has been quiet for 500
    // ms.
    EXPECT_EQ(actionsAcked, kRounds / 10u);
    EXPECT_EQ(last, transport.controlState());
    // The hotkey thread alone makes 2 * 200 = 400 calls; the phone's actions may add to that,
    // hence a lower bound.
    EXPECT_GE(sink.applied(), 2 * kRounds);
    transport.stop();
    done.store(true);
    pump.join();
    // Loopback datagrams can still be dropped when a buffer fills, so only some arrival is
    // required, not all 200.
    EXPECT_TRUE(transport.counters().datagramsAccepted > 0);
}

}  // namespace
}  // namespace vellantro::net
