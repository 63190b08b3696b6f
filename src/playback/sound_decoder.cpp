// WAV sample conversion, libmpg123 through its replaceable reader and libvorbisfile
// through ov_open_callbacks, all over the sound's own stream. Importing thread or the
// streaming worker, never both at once.
#include "playback/sound_decoder.h"

#include <mpg123.h>
#include <sys/types.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "playback/byte_order.h"
#include "playback/sound_probe.h"
#include "playback/stream_io.h"

namespace vellantro::playback {
namespace {

// Turns a WAV, MP3 or Ogg Vorbis stream into interleaved floats behind one interface. open() picks
// an opener by the format in SoundInfo and marks the decoder ready; decode() and seek() refuse
// until then and branch on the same format. Impl holds the state of the three paths, which share
// one FILE position, so nothing else may move that stream between calls. WAV bytes pass through
// wavBytes and wavSample(), while the two libraries pull theirs through static callbacks that
// receive the Impl as their handle.
constexpr std::size_t kWavReadBytes = 65536;
// The 65th empty read in a row makes decodeMp3() fail; a read that brings bytes resets the count.
constexpr int kMaxIdleDecoderReads = 64;

// A float WAV can store NaN or infinity as plain sample bits, so decode() scans its output here.
// An empty range passes.
bool allFinite(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return false;
    }
    return true;
}

float wavSample(const std::uint8_t* p, const WavLayout& layout) {
    switch (layout.bitsPerSample) {
        case 8:
            // 8-bit WAV is unsigned with its midpoint at 128: 0 gives -1.0, 128 gives 0.0 and 255
            // gives about 0.992.
            return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        case 16:
            return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        case 24: {
            // The three bytes go into the top of the word so that the sample's sign bit lands in
            // bit 31; the shift by 8 then extends the sign. Bytes FF FF FF become 0xFFFFFF00,
            // which is -256, and end as -1.
            const std::int32_t v = static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                (static_cast<std::uint32_t>(p[2]) << 24));
            return static_cast<float>(v >> 8) / 8388608.0f;
        }
        default:
            break;
    }
    // Depths other than 8, 16 and 24 arrive here and read four bytes, so `p` must have that many.
    const std::uint32_t bits = le32(p);
    if (layout.encoding == 3) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // The division is done in double, which holds a 32-bit integer exactly, so rounding happens
    // once, on narrowing to float. The largest positive value rounds to 1.0.
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) / 2147483648.0);
}

}  // namespace

struct SoundDecoder::Impl {
    std::FILE* stream = nullptr;
    std::uint64_t fileSize = 0;
    SoundInfo info;
    // Set by open() once a format opener has succeeded, and cleared by close().
    bool opened = false;

    // WAV
    WavLayout wav;
    // Must match the stream position: openWav(), decodeWav() and seek() move both together.
    std::uint64_t wavFrame = 0;  // next frame to decode
    std::vector<std::uint8_t> wavBytes;

    // MP3
    mpg123_handle* mpg = nullptr;

    // Ogg Vorbis
    OggVorbis_File vorbis{};
    // Set only after ov_open_callbacks succeeds, so that close() does not clear a file that was
    // not opened.
    bool vorbisOpen = false;

    // Releases the library handles but leaves the FILE open, since neither library was given a
    // close callback. It can be called repeatedly, and wavBytes survives for the next open.
    void close() {
        if (mpg != nullptr) {
            mpg123_delete(mpg);
            mpg = nullptr;
        }
        if (vorbisOpen) {
            ov_clear(&vorbis);
            vorbisOpen = false;
        }
        opened = false;
    }

    static mpg123_ssize_t mpgRead(void* handle, void* buffer, std::size_t bytes) {
        auto* self = static_cast<Impl*>(handle);
        const std::size_t got = std::fread(buffer, 1, bytes, self->stream);
        // A short count without a stream error is the end of the file and goes back as it is, with
        // 0 meaning no more data.
        if (got < bytes && std::ferror(self->stream))
            return -1;
        return static_cast<mpg123_ssize_t>(got);
    }

    static off_t mpgSeek(void* handle, off_t offset, int whence) {
        auto* self = static_cast<Impl*>(handle);
        if (!seekStream(self->stream, offset, whence))
            return -1;
        // libmpg123 expects the new absolute position, as from lseek, not a zero for success.
        return static_cast<off_t>(tellStream(self->stream));
    }

    static std::size_t vorbisRead(void* buffer, std::size_t size, std::size_t count, void* handle) {
        return std::fread(buffer, size, count, static_cast<Impl*>(handle)->stream);
    }

    static int vorbisSeek(void* handle, ogg_int64_t offset, int whence) {
        return seekStream(static_cast<Impl*>(handle)->stream, offset, whence) ? 0 : -1;
    }

    static long vorbisTell(void* handle) {
        const std::int64_t at = tellStream(static_cast<Impl*>(handle)->stream);
        // long has 32 bits on Windows, so a position that does not fit is reported as a failure
        // instead of being cut off.
        return at > std::numeric_limits<long>::max() ? -1 : static_cast<long>(at);
    }

    // Probes again because SoundInfo lacks the data offset and block size that decoding needs. A
    // file whose rate, channels or length no longer match `info` is refused.
    bool openWav() {
        SoundInfo probed;
        if (probeWav(stream, fileSize, probed, &wav) != ImportCode::Ok ||
            probed.sampleRate != info.sampleRate || probed.channels != info.channels ||
            probed.frames != info.frames) {
            return false;
        }
        wavFrame = 0;
        if (wavBytes.empty())
            wavBytes.resize(kWavReadBytes);
        // The probe has moved the stream, so it goes back to the first sample, where wavFrame = 0
        // says it is.
        return seekStream(stream, static_cast<std::int64_t>(wav.dataOffset), SEEK_SET);
    }

    bool openMp3() {
        mpg123_init();  // a no-op since 1.27; older versions need it once per process
        int error = MPG123_OK;
        mpg = mpg123_new(nullptr, &error);
        if (mpg == nullptr)
            return false;
        // The decoder's gapless trim (delay + 529, padding - 529) matches the probe's
        // count only when a LAME extension states them; otherwise every sample counts.
        const bool gapless = mp3HasEncoderTrim(stream, fileSize);
        // The trim check reads the same stream, so the decoder needs it rewound. Early returns may
        // leave `mpg` allocated, because open() calls close() on failure.
        if (!seekStream(stream, 0, SEEK_SET))
            return false;
        const long flags = MPG123_NO_FRANKENSTEIN | MPG123_QUIET | MPG123_FORCE_FLOAT;
        const long encoding = MPG123_ENC_FLOAT_32;
        const int layout = info.channels == 1 ? MPG123_MONO : MPG123_STEREO;
        // All settings, the reader included, must be in place before the handle is opened.
        // Clearing the format table and adding one entry restricts output to the probed rate and
        // layout in float; without automatic resampling, another rate cannot slip through
        // converted.
        return mpg123_param(mpg, MPG123_ADD_FLAGS, flags, 0.0) == MPG123_OK &&
               mpg123_param(mpg, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS,
                            0.0) == MPG123_OK &&
               mpg123_param(mpg, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) == MPG123_OK &&
               mpg123_format_none(mpg) == MPG123_OK &&
               mpg123_format(mpg, static_cast<long>(info.sampleRate), layout, encoding) ==
                   MPG123_OK &&
               mpg123_replace_reader_handle(mpg, &Impl::mpgRead, &Impl::mpgSeek, nullptr) ==
                   MPG123_OK &&
               mpg123_open_handle(mpg, this) == MPG123_OK;
    }

    bool openOgg() {
        const ov_callbacks callbacks{&Impl::vorbisRead, &Impl::vorbisSeek, nullptr,
                                     &Impl::vorbisTell};
        if (ov_open_callbacks(this, &vorbis, nullptr, 0, callbacks) != 0)
            return false;
        // Set before the checks below, so that a file they refuse is still cleared by close().
        vorbisOpen = true;
        const vorbis_info* vi = ov_info(&vorbis, -1);
        // Chained files are refused because each link may have its own rate and channel count.
        return ov_streams(&vorbis) == 1 && vi != nullptr &&
               static_cast<std::int64_t>(vi->rate) == static_cast<std::int64_t>(info.sampleRate) &&
               vi->channels == static_cast<int>(info.channels);
    }

    bool decodeWav(float* buffer, std::size_t frames, std::size_t& framesOut) {
        std::size_t done = 0;
        const std::size_t channels = info.channels;
        const std::size_t bytesPerSample = wav.bitsPerSample / 8u;
        const std::size_t framesPerRead = wavBytes.size() / wav.blockAlign;
        while (done < frames && wavFrame < info.frames) {
            // Bounded by the room left, the byte buffer and the rest of the sound; the last keeps
            // chunks after the data from being read as samples. In 16-bit stereo, 65536 bytes hold
            // 16384 frames, so 44100 frames take reads of 16384, 16384 and 11332.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>({frames - done, framesPerRead, info.frames - wavFrame}));
            const std::size_t bytes = want * wav.blockAlign;
            // A short read means the file ends before its probed length, which counts as an error
            // and not as the end of the sound.
            if (std::fread(wavBytes.data(), 1, bytes, stream) != bytes)
                return false;
            const std::uint8_t* p = wavBytes.data();
            float* out = buffer + done * channels;
            for (std::size_t i = 0; i < want * channels; ++i, p += bytesPerSample) {
                out[i] = wavSample(p, wav);
            }
            done += want;
            wavFrame += want;
        }
        framesOut = done;
        return true;
    }

    bool decodeMp3(float* buffer, std::size_t frames, std::size_t& framesOut) {
        const std::size_t frameBytes = sizeof(float) * info.channels;
        auto* out = reinterpret_cast<unsigned char*>(buffer);
        std::size_t bytesDone = 0;
        const std::size_t bytesWanted = frames * frameBytes;
        int idleReads = 0;  // a decoder that stops making progress is a failure, not a hang
        while (bytesDone < bytesWanted) {
            std::size_t got = 0;
            const int result = mpg123_read(mpg, out + bytesDone, bytesWanted - bytesDone, &got);
            // Counted before the result is examined, since a call can deliver bytes together with
            // MPG123_DONE.
            bytesDone += got;
            idleReads = got == 0 ? idleReads + 1 : 0;
            if (idleReads > kMaxIdleDecoderReads)
                return false;
            if (result == MPG123_DONE)
                break;
            // Reported when the output format is first set as well as when it changes, so it is an
            // error only if the format differs from the probed one.
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                if (mpg123_getformat(mpg, &rate, &channels, &encoding) != MPG123_OK ||
                    rate != static_cast<long>(info.sampleRate) ||
                    channels != static_cast<int>(info.channels) ||
                    encoding != MPG123_ENC_FLOAT_32) {
                    return false;
                }
                continue;
            }
            if (result != MPG123_OK)
                return false;
        }
        // A partial frame would shift the channels of whatever follows.
        if (bytesDone % frameBytes != 0)
            return false;
        framesOut = bytesDone / frameBytes;
        return true;
    }

    bool decodeOgg(float* buffer, std::size_t frames, std::size_t& framesOut) {
        std::size_t done = 0;
        const std::size_t channels = info.channels;
        while (done < frames) {
            float** pcm = nullptr;
            int section = 0;
            // The cap of 1048576 frames keeps the cast to int in range; the loop fetches the rest.
            const int wanted = static_cast<int>(std::min<std::size_t>(frames - done, 1 << 20));
            const long got = ov_read_float(&vorbis, &pcm, wanted, &section);
            if (got == 0)
                break;
            // Negative results include gaps in the data, so a damaged stretch fails the call. A
            // section other than 0 would belong to another chained stream.
            if (got < 0 || got > wanted || section != 0)
                return false;
            float* out = buffer + done * channels;
            // The library returns one array per channel, and they are interleaved here: in stereo,
            // pcm[1][3] goes to out[7].
            for (long f = 0; f < got; ++f) {
                for (std::size_t c = 0; c < channels; ++c)
                    out[f * channels + c] = pcm[c][f];
            }
            done += static_cast<std::size_t>(got);
        }
        framesOut = done;
        return true;
    }
};

// Stores the stream without reading it; open() has to succeed before decode() or seek() works.
SoundDecoder::SoundDecoder(std::FILE* stream, std::uint64_t fileSize) : impl_(new Impl) {
    impl_->stream = stream;
    impl_->fileSize = fileSize;
}

// Impl has no destructor that frees the handles, so they are closed before unique_ptr deletes it.
SoundDecoder::~SoundDecoder() {
    impl_->close();
}

bool SoundDecoder::open(const SoundInfo& info) {
    impl_->close();
    impl_->info = info;
    // The error flag is sticky and decode() tests it after each pass, so one left from earlier use
    // would fail every later call.
    std::clearerr(impl_->stream);
    if (!seekStream(impl_->stream, 0, SEEK_SET))
        return false;
    bool ok = false;
    switch (info.format) {
        case SoundFormat::Wav:
            ok = impl_->openWav();
            break;
        case SoundFormat::Mp3:
            ok = impl_->openMp3();
            break;
        case SoundFormat::Ogg:
            ok = impl_->openOgg();
            break;
    }
    if (!ok) {
        impl_->close();
        return false;
    }
    impl_->opened = true;
    return true;
}

bool SoundDecoder::decode(float* buffer, std::size_t n, std::uint32_t channels,
                          std::size_t& written) {
    written = 0;
    if (!impl_->opened || channels != impl_->info.channels || channels == 0)
        return false;
    // Rounds down to whole frames: 7 samples of stereo room hold 3 frames, so at most 6 are
    // written.
    const std::size_t frames = n / channels;
    std::size_t got = 0;
    bool ok = false;
    switch (impl_->info.format) {
        case SoundFormat::Wav:
            ok = impl_->decodeWav(buffer, frames, got);
            break;
        case SoundFormat::Mp3:
            ok = impl_->decodeMp3(buffer, frames, got);
            break;
        case SoundFormat::Ogg:
            ok = impl_->decodeOgg(buffer, frames, got);
            break;
    }
    // The Vorbis read callback returns only a count, so a stream error could pass for the end of
    // the sound; testing the flag tells them apart. On failure `written` stays 0 even if `buffer`
    // was partly filled.
    if (!ok || std::ferror(impl_->stream) || !allFinite(buffer, got * channels))
        return false;
    written = got * channels;
    return true;
}

bool SoundDecoder::seek(std::uint64_t frame) {
    // A frame equal to the length is allowed and stands for the end, where a WAV decode succeeds
    // with 0 samples.
    if (!impl_->opened || frame > impl_->info.frames)
        return false;
    switch (impl_->info.format) {
        case SoundFormat::Wav: {
            // With data at byte 44 and 4 bytes per frame, frame 1000 starts at byte 4044.
            const std::uint64_t offset = impl_->wav.dataOffset + frame * impl_->wav.blockAlign;
            if (!seekStream(impl_->stream, static_cast<std::int64_t>(offset), SEEK_SET))
                return false;
            impl_->wavFrame = frame;
            return true;
        }
        case SoundFormat::Mp3:
            // mpg123_seek returns the position it reached, so landing on any other frame counts as
            // failure.
            return mpg123_seek(impl_->mpg, static_cast<off_t>(frame), SEEK_SET) ==
                   static_cast<off_t>(frame);
        case SoundFormat::Ogg:
            return ov_pcm_seek(&impl_->vorbis, static_cast<ogg_int64_t>(frame)) == 0;
    }
    return false;
}

}  // namespace vellantro::playback
