// A streaming sound read period by period on one thread while a worker refills its
// cache every millisecond: every sample that arrives is the right one, and the reader
// reaches the end. Bounded in time; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "playback/sound_conversion.h"
#include "playback/sound_library.h"
#include "sound_test_files.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

TEST(StreamingConcurrency, ReaderAndRefillWorkerAgree) {
    testing::TempDir dir;
    const auto path = dir.path() / "long.wav";
    const auto tone = [](std::uint64_t f, std::uint32_t c) {
        return 0.5 * std::sin(static_cast<double>(f) * (c == 0 ? 0.013 : 0.021));
    };
    testing::writeBytes(path, testing::wavFile({22050, 2, 16, 1, 32 * 22050}, tone));
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult r = library.import(path);
    ASSERT_EQ(r.code, ImportCode::Ok);
    ASSERT_EQ(r.sound->info().tier, SoundTier::Streaming);
    LibrarySound& sound = *r.sound;

    // The reference, converted second by second with a decoder of its own.
    HeldFile file;
    ASSERT_EQ(file.open(path), ImportCode::Ok);
    SoundDecoder decoder(file.stream(), file.size());
    ASSERT_TRUE(decoder.open(sound.info()));
    std::vector<float> reference(sound.length48k());
    for (std::uint64_t k = 0; k * 48000 < reference.size(); ++k) {
        std::size_t written = 0;
        ASSERT_TRUE(convertSecond(decoder, sound.info(), k, reference.data() + k * 48000,
                                  std::min<std::size_t>(48000, reference.size() - k * 48000),
                                  written));
    }

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            sound.refill();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<float> period(480);
    std::uint64_t position = 0;
    std::uint64_t shortReads = 0;
    bool mismatch = false;
    while (position < sound.length48k() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t got = sound.read(position, period);
        for (std::size_t i = 0; i < got && !mismatch; ++i)
            mismatch = period[i] != reference[position + i];
        if (mismatch)
            break;
        position += got;
        if (got < period.size() && position < sound.length48k()) {
            ++shortReads;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop.store(true);
    worker.join();
    EXPECT_FALSE(mismatch) << "at " << position;
    EXPECT_EQ(position, sound.length48k());
    EXPECT_FALSE(sound.hasStreamError());
    RecordProperty("short_reads", static_cast<int>(shortReads));
}

}  // namespace
}  // namespace vellantro::playback
