// The library's import sequence: path rules, limits, memory accounting and budget,
// the validation pass, both tiers with their reads, and the message lines.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/readable_figures.h"
#include "playback/sound_conversion.h"
#include "playback/sound_library.h"
#include "sound_test_files.h"
#include "support/realtime_probe.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

namespace fs = std::filesystem;

class LibraryTest : public ::testing::Test {
  protected:
    // Creates the parent folders as well, because a name may contain one, as in "dir/good.wav".
    fs::path write(const std::string& name, const testing::Bytes& bytes) {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path.parent_path());
        testing::writeBytes(path, bytes);
        return path;
    }
    // A 48 kHz mono WAV of `frames` frames.
    fs::path tone(const std::string& name, std::uint64_t frames) {
        return write(name, testing::wavFile({48000, 1, 16, 1, frames}));
    }
    // Loaded on first use, so tests that check no message lines do not read the catalogue. It is
    // set once per test, and the reference stays valid until the fixture is destroyed.
    const core::LocaleCatalog& catalog() {
        if (!catalog_)
            catalog_.emplace(core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en"));
        return *catalog_;
    }

    testing::TempDir dir_;
    std::optional<core::LocaleCatalog> catalog_;
};

TEST_F(LibraryTest, StoredSoundIsChargedItsFigureAndDescribed) {
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult r = library.import(tone("one.wav", 48000));
    ASSERT_EQ(r.code, ImportCode::Ok);
    ASSERT_NE(r.sound, nullptr);
    // current is the memory in use before this import and required is what the sound itself costs;
    // the second import below therefore reports the first sound's figure as its current.
    EXPECT_EQ(r.current, 0u);
    EXPECT_EQ(kSoundOverheadBytes, 475136u);
    // Four bytes for each 48 kHz sample: 192000 + 475136 = 667136 bytes, shown further down as 652
    // KB. The 24000 frames of the second sound give 96000 + 475136 = 571136, shown as 558 KB.
    EXPECT_EQ(r.required, 4u * 48000 + kSoundOverheadBytes) << "its 48 kHz samples, not its source";
    EXPECT_EQ(library.memoryUsed(), r.required);
    EXPECT_EQ(library.sound(0), r.sound);
    EXPECT_EQ(r.sound->length48k(), 48000u);
    EXPECT_EQ(r.sound->info().tier, SoundTier::Memory);

    const ImportResult second = library.import(tone("two.wav", 24000));
    ASSERT_EQ(second.code, ImportCode::Ok);
    EXPECT_EQ(second.current, r.required);
    EXPECT_EQ(library.sound(1), second.sound);

    const core::LocaleCatalog& en = catalog();
    // The expected text is built from the same catalogue, so rewording a message does not break
    // the test; the figures and their formatting are what is fixed here.
    EXPECT_EQ(library.describeSound(en, *r.sound),
              en.format(core::MessageKey::library_sound,
                        {{"format", en.text(core::MessageKey::library_wav)},
                         {"duration", "1.0 s"},
                         {"memory", "652 KB"},
                         {"tier", en.text(core::MessageKey::library_memory)}}));
    EXPECT_EQ(
        library.resultLine(en, second),
        en.format(core::MessageKey::library_ok, {{"current", "652 KB"}, {"required", "558 KB"}}));
    EXPECT_EQ(
        library.usageLine(en),
        en.format(core::MessageKey::library_usage,
                  {{"current", core::formatBytes(library.memoryUsed())}, {"budget", "256 MB"}}));
}

TEST_F(LibraryTest, BudgetIsCappedAndRefusesWhatDoesNotFit) {
    // A budget above the cap is lowered to 256 * 1024 * 1024 bytes and not refused.
    EXPECT_EQ(SoundLibrary(~0ull).memoryBudget(), 268435456u);
    // The overhead or less left: every sound that passes the probe is refused.
    SoundLibrary tight(kSoundOverheadBytes);
    // The shortest sound has one frame, which costs four bytes more than the whole budget here.
    const ImportResult refused = tight.import(tone("a.wav", 1));
    EXPECT_EQ(refused.code, ImportCode::Budget);
    EXPECT_EQ(refused.required, 4u + kSoundOverheadBytes);
    EXPECT_EQ(tight.memoryUsed(), 0u);

    SoundLibrary library(1000000);
    ASSERT_EQ(library.import(tone("b.wav", 48000)).code, ImportCode::Ok);
    // After the first sound 1000000 - 667136 = 332864 bytes are left, too little for a second of
    // the same size. The refusal still reports both figures, so a message can name them, and takes
    // neither memory nor a slot.
    const ImportResult over = library.import(tone("c.wav", 48000));
    EXPECT_EQ(over.code, ImportCode::Budget);
    EXPECT_EQ(over.current, 667136u);
    EXPECT_EQ(over.required, 667136u);
    EXPECT_EQ(library.memoryUsed(), 667136u);
    EXPECT_EQ(library.sound(1), nullptr);
}

TEST_F(LibraryTest, ThirtyTwoShortSoundsFillEverySlot) {
    SoundLibrary library(kMaxLibraryBudgetBytes);
    // Clicks of 0.2 s and a few 20 s sounds at 44.1 kHz stereo, 16 bits.
    for (std::size_t i = 0; i < kLibrarySlots; ++i) {
        // Every eighth sound, beginning with the first, lasts 20 s, which is below the 30 s where
        // streaming starts. A click costs 4 * 9600 + 475136 = 513536 bytes, nearly all of it
        // overhead.
        const testing::WavShape shape = i % 8 == 0 ? testing::WavShape{44100, 2, 16, 1, 20 * 44100}
                                                   : testing::WavShape{48000, 1, 16, 1, 9600};
        const ImportResult r =
            library.import(write("s" + std::to_string(i) + ".wav", testing::wavFile(shape)));
        ASSERT_EQ(r.code, ImportCode::Ok) << "sound " << i;
    }
    EXPECT_LT(library.memoryUsed(), library.memoryBudget() / 4);
    // Three quarters of the budget are still free, so it is the number of slots that refuses. The
    // import stops before the size is worked out, which is why required stays 0.
    const ImportResult full = library.import(tone("one_more.wav", 100));
    EXPECT_EQ(full.code, ImportCode::Full);
    EXPECT_EQ(full.required, 0u);

    // A removed sound gives its slot and its memory back.
    LibrarySound* third = library.sound(2);
    const std::uint64_t used = library.memoryUsed();
    // Read before the removal, because the pointer must not be followed once the library has let
    // go of the sound.
    const std::uint64_t figure = third->memoryFigure();
    ASSERT_TRUE(library.remove(third));
    // Removing is safe to repeat in the sense that a pointer the library no longer holds, or a
    // null one, gives false and leaves the accounting as it was.
    EXPECT_FALSE(library.remove(third));
    EXPECT_FALSE(library.remove(nullptr));
    EXPECT_EQ(library.sound(2), nullptr);
    EXPECT_EQ(library.memoryUsed(), used - figure);
    const ImportResult again = library.import(tone("one_more.wav", 100));
    ASSERT_EQ(again.code, ImportCode::Ok);
    // The new sound takes the freed slot in the middle; the other sounds keep their indexes.
    EXPECT_EQ(library.sound(2), again.sound);
}

TEST_F(LibraryTest, FailuresKeepTheirCodesAndChangeNothing) {
    SoundLibrary library(kImportModeBudgetBytes);
    const fs::path huge = dir_.path() / "huge.wav";
    testing::writeBytes(huge, testing::wavFile({}));
    // One byte over the limit. Growing the file fills it with zeros, and the size alone must
    // decide before its content is looked at.
    fs::resize_file(huge, 100000001);
    const fs::path exact = dir_.path() / "exact.mp3";
    testing::writeBytes(exact, {});
    fs::resize_file(exact, 100000000);  // at the limit: probed, and zeros are no MP3

    const auto nan = [](std::uint64_t f, std::uint32_t) { return f == 77 ? NAN : 0.1; };
    struct Row {
        fs::path path;
        ImportCode code;
        bool charged;  // `required` is known when the import stopped
    };
    // Only the NaN file gets far enough to have a figure: its header is sound, so the cost is
    // computed, and the bad sample shows up when the samples are decoded. The other rows stop
    // earlier and leave required at 0.
    const Row rows[] = {
        {huge, ImportCode::TooLarge, false},
        {exact, ImportCode::Corrupt, false},
        {write("x.flac", testing::wavFile({})), ImportCode::Flac, false},
        {write("x.aiff", testing::wavFile({})), ImportCode::Unsupported, false},
        {write("long.wav", testing::wavFile({8000, 1, 8, 1, 600 * 8000 + 1})), ImportCode::TooLong,
         false},
        {write("nan.wav", testing::wavFile({48000, 1, 32, 3, 1000}, nan)), ImportCode::Corrupt,
         true},
        {dir_.path() / "missing.wav", ImportCode::Busy, false},
    };
    for (const Row& row : rows) {
        const ImportResult r = library.import(row.path);
        EXPECT_EQ(r.code, row.code) << row.path;
        EXPECT_EQ(r.sound, nullptr);
        EXPECT_EQ(r.required != 0, row.charged) << row.path;
    }
    // Checked after all the rows, so a single failure that kept its memory or its slot would show
    // here.
    EXPECT_EQ(library.memoryUsed(), 0u);
    EXPECT_EQ(library.sound(0), nullptr);
}

TEST_F(LibraryTest, PathRules) {
    SoundLibrary library(kImportModeBudgetBytes);
    const fs::path good = tone("dir/good.wav", 100);
    const std::string base = dir_.path().string();
    // The length of 8 is given because a plain literal would end at the zero byte and leave only
    // "/a".
    const std::string zero = base + std::string("/a\0b.wav", 8);
    // The tails are joined as text so that they reach the library unchanged. The first two lead to
    // the existing file on disk, so it is the spelling that must be refused and not a failed open.
    // The others cover names ending in a dot or a space, reserved characters and a trailing slash.
    const char* bad[] = {"/dir/../dir/good.wav", "/dir/./good.wav", "/dir./good.wav",
                         "/dir /good.wav",       "/dir/good.wav.",  "/dir/good.wav ",
                         "/dir/go?d.wav",        "/dir/go*d.wav",   "/dir/go\"d.wav",
                         "/dir/go:d.wav",        "/dir/good.wav/"};
    for (const char* tail : bad) {
        EXPECT_EQ(library.import(base + tail).code, ImportCode::Path) << tail;
    }
    EXPECT_EQ(library.import(fs::path()).code, ImportCode::Path);
    EXPECT_EQ(library.import(zero).code, ImportCode::Path);
    EXPECT_EQ(library.import(dir_.path() / "dir").code, ImportCode::Path) << "a folder";
    EXPECT_EQ(library.import(good / "inner.wav").code, ImportCode::Path) << "a file as folder";
    // A folder that does not exist gives Busy, like a missing file, whereas a file used as a
    // folder is a Path error. The import of the good path afterwards shows that its folder was not
    // the cause of the refusals.
    EXPECT_EQ(library.import(dir_.path() / "nowhere" / "x.wav").code, ImportCode::Busy);
    EXPECT_EQ(library.import(good).code, ImportCode::Ok);
}

TEST_F(LibraryTest, StreamingTierReadsHeadThenRefilledSeconds) {
    // 30 s is streamed, one frame less is kept whole.
    SoundLibrary library(kImportModeBudgetBytes);
    // At 8000 Hz one frame under 30 s is 239999 frames, the longest sound at this rate that still
    // belongs to the memory tier.
    const ImportResult shorter =
        library.import(write("short.wav", testing::wavFile({8000, 1, 16, 1, 30 * 8000 - 1})));
    ASSERT_EQ(shorter.code, ImportCode::Ok);
    EXPECT_EQ(shorter.sound->info().tier, SoundTier::Memory);

    // A second advances the sine by 80 radians, about 12.73 turns, so the seconds differ from each
    // other and a read served from the wrong one cannot match.
    const auto ramp = [](std::uint64_t f, std::uint32_t) {
        return 0.6 * std::sin(static_cast<double>(f) * 0.01);
    };
    const fs::path path = write("long.wav", testing::wavFile({8000, 1, 16, 1, 31 * 8000}, ramp));
    const ImportResult r = library.import(path);
    ASSERT_EQ(r.code, ImportCode::Ok);
    LibrarySound& sound = *r.sound;
    ASSERT_EQ(sound.info().tier, SoundTier::Streaming);
    // 32000 + 960000 + 475136 = 1467136 bytes. The middle part is five seconds of 48 kHz floats,
    // and it does not grow with the sound; keeping all 31 seconds would take 5952000.
    EXPECT_EQ(r.required, 4u * 8000 + 5 * 192000 + kSoundOverheadBytes);
    EXPECT_EQ(sound.length48k(), 31u * 48000);

    // The reference: every second converted by a decoder of its own.
    HeldFile file;
    // Opens the file a second time so that the reference conversion does not move the decoder the
    // library reads with.
    ASSERT_EQ(file.open(path), ImportCode::Ok);
    SoundDecoder decoder(file.stream(), file.size());
    ASSERT_TRUE(decoder.open(sound.info()));
    std::vector<float> reference(5 * 48000);
    std::size_t written = 0;
    for (std::uint64_t k = 0; k < 5; ++k) {
        ASSERT_TRUE(
            convertSecond(decoder, sound.info(), k, reference.data() + k * 48000, 48000, written));
    }

    std::vector<float> out(960);
    // Second 0 comes from the head block; second 1 is not decoded yet: a short read,
    // which moves the reader into second 1.
    EXPECT_EQ(sound.read(47520, out), 480u);
    // Only 480 samples lie between 47520 and the end of second 0 at 48000. They are compared for
    // equality, since both sides come from the same conversion of the same second.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 480, reference.begin() + 47520));
    sound.refill();  // seconds 1 to 3
    // The same position now crosses the seam from the head block into a refilled second without a
    // gap.
    EXPECT_EQ(sound.read(47520, out), 960u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + 47520));
    EXPECT_EQ(sound.read(4 * 48000, out), 0u) << "second 4 is not decoded yet";
    sound.refill();  // seconds 4 to 6
    ASSERT_EQ(sound.read(4 * 48000, out), 960u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin() + 4 * 48000));
    // A slot being filled is not enough: the read has to check which second it holds, or it would
    // play second 3 in place of second 7.
    EXPECT_EQ(sound.read(7 * 48000, out), 0u) << "its slot still holds second 3";
    EXPECT_EQ(sound.read(sound.length48k(), out), 0u);
    // Short reads for seconds not yet decoded, and a read at the very end, are normal results and
    // must not mark the stream as failed.
    EXPECT_FALSE(sound.hasStreamError());
}

TEST_F(LibraryTest, ReadsAreRealtimeSafe) {
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult shorter = library.import(tone("short.wav", 4800));
    const ImportResult longer =
        library.import(write("long.wav", testing::wavFile({8000, 1, 16, 1, 31 * 8000})));
    ASSERT_EQ(shorter.code, ImportCode::Ok);
    ASSERT_EQ(longer.code, ImportCode::Ok);
    LibrarySound& sound = *longer.sound;
    std::vector<float> out(960);
    // Moves the reader into second 1 so that the refill fetches seconds 1 to 3. Both happen before
    // the probe, because refilling decodes from the file and is not meant for the audio thread.
    sound.read(47520, out);
    sound.refill();
    // Covers the paths a read can take: across the head block into a refilled second, within
    // second 2, a miss in second 5, and a sound kept whole. A miss must be as free of allocations
    // and system calls as a hit.
    const testing::RealtimeReport probe = testing::runRealtimeProbe([&] {
        sound.read(47520, out);
        sound.read(2 * 48000 + 100, out);
        sound.read(5 * 48000, out);
        shorter.sound->read(1000, out);
    });
    EXPECT_EQ(probe.allocations, 0u);
    EXPECT_EQ(probe.syscalls, 0u) << probe.firstSyscall;
}

}  // namespace
}  // namespace vellantro::playback
