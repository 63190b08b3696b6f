// Pads removed and replaced on the main thread while the cable audio thread renders them
// and the bank's worker refills a streaming one: no sound is freed under a reader. The
// loop is bounded in rounds and time; run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "playback/pad_bank.h"
#include "sound_test_files.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

// The control side straight onto the soundboard: this test's main thread is its only
// producer, as the audio control sink's mutex makes it in the host.
class DirectControl final : public SoundboardControl {
  public:
    explicit DirectControl(Soundboard& board) : board_(board) {}
    std::int32_t assignPad(PadId pad, SoundSource* source, SoundSettings settings,
                           std::int32_t requestedId) override {
        return board_.addSound(pad, source, settings, requestedId);
    }
    bool removeSound(std::int32_t id) override { return board_.removeSound(id); }
    bool updateSoundSettings(std::int32_t id, SoundSettings settings) override {
        return board_.updateSettings(id, settings);
    }
    bool play(std::int32_t id) override { return board_.play(id); }

  private:
    Soundboard& board_;
};

TEST(PadBankConcurrency, RemovingAndReplacingPlayingPadsNeverFreesASoundUnderItsReader) {
    testing::TempDir dir;
    const auto shortSound = dir.path() / "short.wav";
    const auto longSound = dir.path() / "long.wav";
    testing::writeBytes(shortSound, testing::wavFile({48000, 1, 16, 1, 9600}));
    testing::writeBytes(longSound, testing::wavFile({8000, 1, 16, 1, 31 * 8000}));

    Soundboard board;
    DirectControl control(board);
    PadBank bank(control, board);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::array<dsp::MixSource, kSoundboardVoices> records{};
        while (!stop.load(std::memory_order_relaxed))
            board.render(480, records);
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0;
    for (; rounds < 60 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        ASSERT_TRUE(bank.load(0, shortSound, {}, 0).registered);
        ASSERT_TRUE(bank.load(1, longSound, {1.0f, true, true}, 0).registered);
        bank.play(0);
        bank.play(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(bank.replace(1, shortSound).registered);
        bank.play(1);
        ASSERT_TRUE(bank.replace(0, longSound).registered);
        bank.play(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(bank.remove(0));
        ASSERT_TRUE(bank.remove(1));
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(bank.library().memoryUsed(), 0u) << "every sound was freed";
    EXPECT_TRUE(bank.order().empty());
}

}  // namespace
}  // namespace vellantro::playback
