// phonesim: a stand-in for the phone app that speaks the real protocol to a host, for
// tests, demos and people without the app. One command per run; results are lines on
// standard output that a script can read, errors go to standard error. Single thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_source.h"
#include "net/interface_selection.h"
#include "net/protocol.h"
#include "phonesim/phone_client.h"
#include "platform/socket.h"

namespace {

using namespace vellantro;
using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage:\n"
    "  phonesim discover [--host A] [--port 45877] [--dns-port 5353] [--timeout-ms 1000]\n"
    "  phonesim pair|connect|hello [--host A] [--port 45876] [--identity UUID] [--label L]\n"
    "        [--mode 1] [--wait-ms 60000] [--hold-ms 200]\n"
    "  phonesim stream (pair options) [--wav FILE | --tone HZ [--amplitude 0.5]]\n"
    "                  [--seconds 5] [--ppm 0] [--jitter-ms 0] [--loss 0..1]\n"
    "                  [--loss-burst 1] [--reorder 0..1]\n"
    "                  [--stall-every-ms 0 --stall-ms 0] [--seed 1] [--audio-port P]\n"
    "  phonesim press ACTION [ACTION...] (pair options) [--sequence 1]\n"
    "Only 127.0.0.0/8 unless --allow-lan. Exit codes: 0 done, 1 usage, 2 network\n"
    "failure, 3 refused by the host, 4 no answer in time.\n";

// The usage text spells out these values for scripts, so the two must change together.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNetwork = 2;
constexpr int kExitRefused = 3;
constexpr int kExitTimeout = 4;
// At 48000 samples a second this is 10 ms of audio, the nominal spacing of the stream.
constexpr std::size_t kSamplesPerDatagram = 480;
constexpr double kSampleRateHz = 48000.0;

// The parsed command line. Values stay as text until a command asks for them, so a malformed
// number is reported only when that option is read. A repeated option keeps its last value.
struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;

    bool has(const std::string& key) const { return values.count(key) != 0; }
    std::string text(const std::string& key, const std::string& fallback) const {
        const auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    double number(const std::string& key, double fallback) const {
        const auto it = values.find(key);
        if (it == values.end()) {
            return fallback;
        }
        char* end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        // strtod stops at the first character it cannot use, so both checks are needed: the first
        // catches text with no number in it, the second catches a tail such as the "x" in "10x".
        if (end == it->second.c_str() || *end != '\0') {
            throw std::invalid_argument("--" + key + " needs a number");
        }
        return v;
    }
};

// Options listed here stand alone. An option that is not listed takes the following argument as
// its value, so a new switch must be added here or it will swallow its neighbour.
const char* const kFlags[] = {"allow-lan"};

// Splits the arguments into the command, "--key value" pairs and positional words, which may be
// mixed: "press 1 --sequence 7 2" gives positional 1 and 2 with sequence 7. Keys are not checked
// against a list, so a misspelled option is stored and has no effect.
Options parse(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        throw std::invalid_argument("missing command");
    }
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            o.positional.push_back(arg);
            continue;
        }
        const std::string key = arg.substr(2);
        bool flag = false;
        for (const char* f : kFlags) {
            flag = flag || key == f;
        }
        if (flag) {
            o.values[key] = "1";
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, which lets a negative number
            // through, as in "--ppm -50".
            o.values[key] = argv[++i];
        } else {
            throw std::invalid_argument(arg + " needs a value");
        }
    }
    return o;
}

bool parseIpv4(const std::string& text, std::uint32_t& out) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned octet = 0;
        // At most three digits are consumed, which keeps octet far from overflow. In "1234.0.0.1"
        // the fourth digit is then found where a dot is required, and the parse fails.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            octet = octet * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || octet > 255) {
            return false;
        }
        value = (value << 8) | octet;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
    }
    out = value;
    return at == text.size();
}

std::string formatIpv4(std::uint32_t address) {
    char text[16];
    net::formatAddress(address, text, sizeof text);
    return text;
}

// The host address from --host, refusing anything off this machine without --allow-lan.
std::uint32_t hostAddress(const Options& o) {
    const std::string text = o.text("host", "127.0.0.1");
    std::uint32_t address = 0;
    if (!parseIpv4(text, address)) {
        throw std::invalid_argument("--host needs a dotted IPv4 address");
    }
    if (net::classify(address) != net::AddressClass::Loopback && !o.has("allow-lan")) {
        throw std::invalid_argument("refusing " + text +
                                    ": not a loopback address (pass --allow-lan)");
    }
    return address;
}

std::uint16_t port(const Options& o, const std::string& key, std::uint16_t fallback) {
    const double v = o.number(key, fallback);
    // The range tests come first so that the cast is made on a value that fits. Casting back and
    // comparing then rejects fractions: 80.5 becomes 80, which differs.
    if (v < 1 || v > 65535 || v != static_cast<double>(static_cast<std::uint16_t>(v))) {
        throw std::invalid_argument("--" + key + " needs a port 1..65535");
    }
    return static_cast<std::uint16_t>(v);
}

// Builds a random version 4 UUID in lower case. Every position starts as a dash, and the loop
// fills all but the four separators at 8, 13, 18 and 23.
std::string randomIdentity() {
    std::random_device device;
    std::mt19937_64 rng((std::uint64_t{device()} << 32) ^ device());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(36, '-');
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i != 8 && i != 13 && i != 18 && i != 23) {
            id[i] = kHex[rng() & 15];
        }
    }
    // Position 14 carries the version and position 19 the variant, whose two top bits must be 10,
    // so that digit is one of 8, 9, a or b. pair() checks the identity before using it, so these
    // must come after the random fill.
    id[14] = '4';
    id[19] = kHex[8 + (rng() & 3)];
    return id;
}

void printState(const char* prefix, const std::uint8_t* payload, std::size_t length) {
    net::ControlState s;
    if (!net::decodeState(payload, length, s)) {
        std::printf("%s invalid length=%zu\n", prefix, length);
        return;
    }
    std::printf("%s muted=%d effects=%d reserved=%u actions=%u,%u,%u labels=\"%s\",\"%s\",\"%s\"\n",
                prefix, s.muted ? 1 : 0, s.effectsOn ? 1 : 0, unsigned(s.reservedByte),
                unsigned(s.actions[0]), unsigned(s.actions[1]), unsigned(s.actions[2]),
                s.labels[0].c_str(), s.labels[1].c_str(), s.labels[2].c_str());
}

// Prints one frame from the host in the form scripts read.
void printFrame(const phonesim::ReceivedFrame& f) {
    switch (static_cast<net::MessageType>(f.header.type)) {
        case net::MessageType::Hello:
            std::printf("reply %s\n", f.text().c_str());
            break;
        case net::MessageType::State: {
            const std::string prefix = "state sequence=" + std::to_string(f.header.sequence);
            printState(prefix.c_str(), f.payload.data(), f.payload.size());
            break;
        }
        case net::MessageType::ActionAck: {
            if (f.payload.size() < net::kAckSequenceBytes) {
                std::printf("ack invalid\n");
                break;
            }
            // The acknowledged sequence comes first, most significant byte first: 00 00 01 02 is
            // 258. The bytes after it are decoded as a state, just like a State frame's payload.
            const std::uint32_t acked = (std::uint32_t{f.payload[0]} << 24) |
                                        (std::uint32_t{f.payload[1]} << 16) |
                                        (std::uint32_t{f.payload[2]} << 8) | f.payload[3];
            const std::string prefix = "ack sequence=" + std::to_string(acked);
            printState(prefix.c_str(), f.payload.data() + 4, f.payload.size() - 4);
            break;
        }
        default:
            std::printf("frame type=%u length=%u\n", unsigned(f.header.type),
                        unsigned(f.header.length));
    }
    // Standard output is usually block-buffered when it goes to a pipe, so without the flush a
    // script would see these lines late.
    std::fflush(stdout);
}

// Connects and says hello; prints every reply until "accepted" or a refusal. Returns an
// exit code; on success `audioPort` holds the port from the reply.
int pair(const Options& o, phonesim::PhoneClient& phone, std::uint16_t& audioPort) {
    const std::uint32_t host = hostAddress(o);
    const std::uint16_t controlPort = port(o, "port", net::kDefaultControlPort);
    const std::string identity = o.text("identity", randomIdentity());
    const std::string label = o.text("label", "phonesim");
    const double mode = o.number("mode", 1);
    // Identity and label are checked before connecting, so a bad argument ends in the usage text
    // without the host seeing a connection.
    if (!net::isValidIdentity(identity)) {
        throw std::invalid_argument("--identity needs a version-4 UUID");
    }
    if (label.empty() || label.size() > net::kMaxLabelBytes) {
        throw std::invalid_argument("--label needs 1..48 bytes");
    }
    // Printed before the connection attempt, so a generated identity is known whatever follows and
    // can be passed again with --identity.
    std::printf("identity %s\n", identity.c_str());
    if (!phone.connect({host, controlPort})) {
        std::fprintf(stderr, "phonesim: cannot connect to %s:%u\n", formatIpv4(host).c_str(),
                     unsigned(controlPort));
        return kExitNetwork;
    }
    if (!phone.sendHello(identity, label, static_cast<std::uint8_t>(mode))) {
        std::fprintf(stderr, "phonesim: hello not sent\n");
        return kExitNetwork;
    }
    const auto waitMs = static_cast<std::uint32_t>(o.number("wait-ms", 60000));
    while (true) {
        phonesim::ReceivedFrame f;
        // The full wait applies to each read, not to the whole pairing: a "pending_user_decision"
        // reply or a state frame starts it afresh.
        const phonesim::ReadStatus status = phone.read(f, waitMs);
        if (status == phonesim::ReadStatus::Timeout) {
            std::printf("result timeout\n");
            return kExitTimeout;
        }
        // A host that closes the connection before accepting counts as a refusal, not as a network
        // failure.
        if (status == phonesim::ReadStatus::Closed) {
            std::printf("result closed\n");
            return kExitRefused;
        }
        printFrame(f);
        // Only Hello frames carry the verdict. Other frames have been printed above and do not end
        // the wait.
        if (f.header.type != static_cast<std::uint8_t>(net::MessageType::Hello)) {
            continue;
        }
        const std::string text = f.text();
        if (text == "pending_user_decision") {
            continue;
        }
        const std::string accepted = "accepted:";
        // The port follows the prefix: "accepted:45877" sets audioPort to 45877. A Hello text that
        // is neither this nor the pending notice is treated as a refusal.
        if (text.rfind(accepted, 0) == 0) {
            audioPort = static_cast<std::uint16_t>(std::atoi(text.c_str() + accepted.size()));
            std::printf("result accepted\n");
            std::fflush(stdout);
            return kExitOk;
        }
        std::printf("result refused\n");
        return kExitRefused;
    }
}

// A quiet session sends a keep-alive this often; the host ends one after 5 s of silence.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(1000);

// Prints whatever the host sends for `ms` milliseconds (state pushes, acks), keeping the
// session alive meanwhile.
void drain(phonesim::PhoneClient& phone, std::uint32_t ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto nextKeepAlive = Clock::now() + kKeepAliveInterval;
    while (Clock::now() < end) {
        if (Clock::now() >= nextKeepAlive) {
            if (!phone.sendKeepAlive()) {
                break;
            }
            // Advancing from the planned time, not from now, keeps a late wake-up from pushing
            // back the later keep-alives.
            nextKeepAlive += kKeepAliveInterval;
        }
        phonesim::ReceivedFrame f;
        // Waiting only until the nearer deadline lets one thread both listen and send. For ms =
        // 2500 the keep-alives fall due at 1000 and 2000, and the last wait is at most 500 ms.
        const auto until = std::min(end, nextKeepAlive);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The deadline can pass between the loop test and this subtraction. A negative remainder
        // cast to unsigned would become a huge wait, so it is raised to 0.
        const phonesim::ReadStatus s =
            phone.read(f, static_cast<std::uint32_t>(std::max<long long>(left.count(), 0)));
        if (s == phonesim::ReadStatus::Frame) {
            printFrame(f);
        } else if (s == phonesim::ReadStatus::Closed) {
            std::printf("result closed\n");
            break;
        }
    }
}

int commandPair(const Options& o) {
    phonesim::PhoneClient phone;
    std::uint16_t audioPort = 0;
    const int result = pair(o, phone, audioPort);
    // Holding the session open after acceptance gives the host's state pushes time to arrive and
    // be printed. When pairing fails there is nothing to hold, and its exit code is passed on.
    if (result == kExitOk) {
        drain(phone, static_cast<std::uint32_t>(o.number("hold-ms", 200)));
    }
    return result;
}

int commandPress(const Options& o) {
    if (o.positional.empty()) {
        throw std::invalid_argument("press needs an action 1..5");
    }
    std::vector<std::uint8_t> actions;
    // All actions are checked before the host is contacted, so a typo in the last one does not
    // leave the earlier ones already pressed. Any byte value is accepted, not only the 1..5 that
    // the message above names.
    for (const std::string& a : o.positional) {
        const int v = std::atoi(a.c_str());
        if (v < 0 || v > 255 || a.empty() ||
            a.find_first_not_of("0123456789") != std::string::npos) {
            throw std::invalid_argument("an action is a number 0..255");
        }
        actions.push_back(static_cast<std::uint8_t>(v));
    }
    phonesim::PhoneClient phone;
    std::uint16_t audioPort = 0;
    const int paired = pair(o, phone, audioPort);
    if (paired != kExitOk) {
        return paired;
    }
    auto sequence = static_cast<std::uint32_t>(o.number("sequence", 1));
    for (const std::uint8_t action : actions) {
        if (!phone.sendAction(sequence, action)) {
            std::fprintf(stderr, "phonesim: action not sent\n");
            return kExitNetwork;
        }
        bool acked = false;
        // One action is sent at a time, and the next waits until an acknowledgement frame arrives.
        // State frames that come first are printed and passed over, and each of them gives the
        // next read a new 2000 ms.
        while (!acked) {
            phonesim::ReceivedFrame f;
            const phonesim::ReadStatus s = phone.read(f, 2000);
            if (s == phonesim::ReadStatus::Closed) {
                std::printf("result closed\n");
                return kExitRefused;
            }
            if (s == phonesim::ReadStatus::Timeout) {
                std::printf("result timeout\n");
                return kExitTimeout;
            }
            printFrame(f);
            acked = f.header.type == static_cast<std::uint8_t>(net::MessageType::ActionAck);
        }
        ++sequence;
    }
    std::printf("result pressed\n");
    return kExitOk;
}

// Which datagrams the simulated link loses: a two-state model whose long-run loss rate
// is `rate` and whose losses come in runs of `meanBurst` datagrams on average (1: each
// datagram is lost on its own, independently).
class LossModel {
  public:
    // The share of time spent in the losing state is enterBad_ / (enterBad_ + leaveBad_), and
    // enterBad_ is solved from that to equal rate. For rate 0.1 and bursts of 4, leaveBad_ is 0.25
    // and enterBad_ is 0.1 * 0.25 / 0.9, about 0.0278; 0.0278 / 0.2778 gives 0.1 again.
    LossModel(double rate, double meanBurst) : rate_(rate) {
        if (rate > 0 && rate < 1 && meanBurst > 1) {
            leaveBad_ = 1.0 / meanBurst;
            enterBad_ = rate * leaveBad_ / (1.0 - rate);
        }
    }
    bool lose(std::mt19937_64& rng, std::uniform_real_distribution<double>& unit) {
        // Rates of exactly 0 and 1 also come this way, which keeps the constructor from dividing
        // by zero. Rate 0 loses nothing and draws no number; rate 1 loses everything, as the draws
        // lie below 1.
        if (leaveBad_ <= 0) {
            return rate_ > 0 && unit(rng) < rate_;
        }
        // One draw per datagram moves the state, and the new state decides this datagram's fate. A
        // run goes on with probability 1 - leaveBad_, so its mean length is 1 / leaveBad_.
        bad_ = bad_ ? unit(rng) >= leaveBad_ : unit(rng) < enterBad_;
        return bad_;
    }

  private:
    double rate_;
    double enterBad_ = 0;
    double leaveBad_ = 0;  // 0: independent losses
    bool bad_ = false;
};

int commandStream(const Options& o) {
    std::vector<std::int16_t> source;
    // The duration shapes only the tone; a WAV file is streamed to its end.
    const double seconds = o.number("seconds", 5);
    if (o.has("wav")) {
        std::string error;
        if (!phonesim::readWav(o.text("wav", ""), source, error)) {
            std::fprintf(stderr, "phonesim: %s\n", error.c_str());
            return kExitUsage;
        }
    } else {
        // A negative duration is raised to 0 before the cast, since a negative double has no valid
        // size_t value. Five seconds make 240000 samples.
        const auto count = static_cast<std::size_t>(std::max(0.0, seconds) * kSampleRateHz);
        source = phonesim::makeTone(o.number("tone", 440), o.number("amplitude", 0.5), count);
    }
    const double ppm = o.number("ppm", 0);
    const double jitterMs = o.number("jitter-ms", 0);
    const double loss = o.number("loss", 0);
    const double lossBurst = o.number("loss-burst", 1);
    const double reorder = o.number("reorder", 0);
    const double stallEveryMs = o.number("stall-every-ms", 0);
    const double stallMs = o.number("stall-ms", 0);
    // All of this is checked before pairing. The ppm bound keeps 1 + ppm * 1e-6 above zero, so the
    // datagram period computed below stays positive and finite.
    if (loss < 0 || loss > 1 || reorder < 0 || reorder > 1 || lossBurst < 1 || jitterMs < 0 ||
        stallEveryMs < 0 || stallMs < 0 || ppm <= -1e6) {
        throw std::invalid_argument(
            "loss and reorder are 0..1, loss-burst at least 1; jitter and stalls are not "
            "negative");
    }

    phonesim::PhoneClient phone;
    std::uint16_t audioPort = 0;
    const int paired = pair(o, phone, audioPort);
    if (paired != kExitOk) {
        return paired;
    }
    // The port from the host's reply is the default and --audio-port overrides it. Both pass the
    // range check in port(), so a reply whose port read as 0 is rejected here.
    audioPort = port(o, "audio-port", audioPort);
    phonesim::AudioSender sender;
    if (!sender.open(0)) {
        std::fprintf(stderr, "phonesim: no audio socket\n");
        return kExitNetwork;
    }
    const platform::Ipv4Endpoint target{hostAddress(o), audioPort};
    // Loss, jitter and reordering share this one generator, so the same seed and options repeat
    // the same pattern. Adding or moving a draw changes everything after it.
    std::mt19937_64 rng(static_cast<std::uint64_t>(o.number("seed", 1)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // The phone's clock runs `ppm` fast: each datagram's 480 samples take a little less
    // (or more) host time than 10 ms.
    const double periodUs = kSamplesPerDatagram / kSampleRateHz * 1e6 / (1.0 + ppm * 1e-6);
    const auto start = Clock::now();
    auto lastSend = start;
    std::uint64_t sent = 0, lost = 0, reordered = 0, samplesSent = 0;
    std::uint32_t sequence = 1;
    LossModel lossModel(loss, lossBurst);
    // A datagram held back to go out right after the next one (reordering).
    struct Held {
        bool waiting = false;
        std::uint32_t sequence = 0;
        std::size_t at = 0;
        std::size_t count = 0;
    };
    Held held;
    // The timestamp is the datagram's sample offset in the source, cut to the protocol's mask.
    // Because it comes from the position and not from the send time, a delayed or reordered
    // datagram still says where its audio belongs. The counters move only after a successful send.
    const auto sendOne = [&](std::uint32_t seq, std::size_t at, std::size_t count) {
        const auto timestamp = static_cast<std::uint32_t>(at & net::kTimestampMask);
        if (!sender.send(target, seq, timestamp, source.data() + at, count)) {
            return false;
        }
        ++sent;
        samplesSent += count;
        return true;
    };
    double nextStallMs = stallEveryMs;
    double stalledMs = 0;
    for (std::size_t at = 0; at < source.size(); at += kSamplesPerDatagram, ++sequence) {
        // The last datagram is shorter when the source is not a multiple of 480: 1000 samples go
        // out as 480, 480 and 40.
        const std::size_t count = std::min(kSamplesPerDatagram, source.size() - at);
        // Computed from the sequence number instead of adding up sleeps, so oversleeping does not
        // accumulate into drift.
        const double dueMs = static_cast<double>(sequence - 1) * periodUs / 1000.0;
        if (stallEveryMs > 0 && stallMs > 0 && dueMs >= nextStallMs) {
            stalledMs += stallMs;  // held back, then sent as a burst
            nextStallMs += stallEveryMs + stallMs;
        }
        const double jitter = jitterMs > 0 ? unit(rng) * jitterMs : 0.0;
        auto when = start + std::chrono::microseconds(
                                static_cast<long long>((dueMs + stalledMs + jitter) * 1000.0));
        // With 30 ms of jitter, a first datagram sent at 25 ms keeps a second one, due at 10 with
        // 3 ms of jitter, from leaving at 13; it leaves at 25 too.
        when = std::max(when, lastSend);  // jitter delays, never reorders
        std::this_thread::sleep_until(when);
        lastSend = when;
        // A lost datagram still uses up its sequence number and its time slot, so the host sees a
        // gap in both sequence and timestamp. A datagram being held stays held.
        if (lossModel.lose(rng, unit)) {
            ++lost;
            continue;
        }
        // There is a single slot, so nothing new is held while it is taken; otherwise the waiting
        // datagram would be overwritten and vanish uncounted.
        if (!held.waiting && reorder > 0 && unit(rng) < reorder) {
            held = Held{true, sequence, at, count};
            ++reordered;
            continue;
        }
        // The current datagram goes first and the held one right behind it: if 5 was held, the
        // host receives 6, then 5.
        bool ok = sendOne(sequence, at, count);
        if (held.waiting) {
            ok = ok && sendOne(held.sequence, held.at, held.count);
            held.waiting = false;
        }
        if (!ok) {
            std::fprintf(stderr, "phonesim: datagram not sent\n");
            return kExitNetwork;
        }
        phonesim::ReceivedFrame f;
        // Takes whatever the host has already sent on the control connection without waiting, so
        // that printing replies does not disturb the pacing.
        while (phone.read(f, 0) == phonesim::ReadStatus::Frame) {
            printFrame(f);
        }
    }
    // A datagram held at the very end has no successor to follow, so it is sent here on its own.
    if (held.waiting && !sendOne(held.sequence, held.at, held.count)) {
        std::fprintf(stderr, "phonesim: datagram not sent\n");
        return kExitNetwork;
    }
    std::printf("stream datagrams=%llu samples=%llu lost=%llu reordered=%llu\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(samplesSent),
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(reordered));
    drain(phone, static_cast<std::uint32_t>(o.number("hold-ms", 200)));
    return kExitOk;
}

// Waits for one datagram on `socket`; empty after the timeout.
std::vector<std::uint8_t> awaitDatagram(platform::SocketHandle socket, std::uint32_t timeoutMs,
                                        platform::Ipv4Endpoint& from) {
    bool readable = false;
    // Zero or a negative result, meaning nothing readable or an error, gives an empty vector. With
    // a single socket in the call the count alone is enough, and the readable flag need not be
    // looked at.
    if (platform::waitReadable(&socket, &readable, 1, timeoutMs) <= 0) {
        return {};
    }
    std::uint8_t buffer[1500];
    const platform::DatagramResult r = platform::receiveDatagram(socket, buffer, sizeof buffer);
    if (r.status != platform::DatagramStatus::Received) {
        return {};
    }
    // The sender's address is written only when a datagram was received; otherwise from keeps its
    // earlier value.
    from = r.source;
    // The pointers select the vector's iterator-range constructor, which copies the bytes out of
    // the local buffer before it goes away.
    return {buffer, buffer + r.length};
}

// Asks the same host twice over one UDP socket, first with the discovery query and then with a DNS
// service question. Either answer is enough for success; with neither, the result remains the
// timeout code. The options are read before startSockets, so an exception from a bad one needs no
// cleanup.
int commandDiscover(const Options& o) {
    const std::uint32_t host = hostAddress(o);
    const std::uint16_t responderPort = port(o, "port", net::kDefaultResponderPort);
    const std::uint16_t dnsPort = port(o, "dns-port", net::kDefaultDnsPort);
    const auto timeoutMs = static_cast<std::uint32_t>(o.number("timeout-ms", 1000));
    if (!platform::startSockets()) {
        return kExitNetwork;
    }
    int result = kExitTimeout;
    const platform::SocketHandle socket = platform::openSocket(platform::SocketKind::Udp);
    // Address 0 and port 0 let the system choose the interface and a free port; the replies come
    // back to that port.
    if (socket == platform::kInvalidSocket || !platform::bindIpv4(socket, {0, 0})) {
        std::fprintf(stderr, "phonesim: no UDP socket\n");
        platform::cleanupSockets();
        return kExitNetwork;
    }
    std::uint8_t query[net::kDiscoveryQueryBytes];
    net::encodeDiscoveryQuery(query);
    platform::Ipv4Endpoint from;
    if (platform::sendDatagram(socket, query, sizeof query, {host, responderPort})) {
        const auto reply = awaitDatagram(socket, timeoutMs, from);
        std::uint16_t controlPort = 0;
        std::string name;
        if (net::parseDiscoveryReply(reply.data(), reply.size(), controlPort, name)) {
            std::printf("discover reply port=%u name=%s from=%s\n", unsigned(controlPort),
                        name.c_str(), formatIpv4(from.address).c_str());
            result = kExitOk;
        } else {
            std::printf("discover reply none\n");
        }
    }
    // The rate limit allows one answer per asker per 250 ms across both protocols.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::uint8_t question[64];
    const std::uint16_t id = 0x5653;
    const std::size_t size =
        net::encodeServiceQuestion(id, net::kDnsTypePtr, question, sizeof question);
    if (platform::sendDatagram(socket, question, size, {host, dnsPort})) {
        const auto answer = awaitDatagram(socket, timeoutMs, from);
        std::uint16_t answerId = 0, controlPort = 0;
        // The identifier must match the one sent, so a well-formed answer to some other question
        // is not taken for ours.
        if (net::parseDnsServiceResponse(answer.data(), answer.size(), answerId, controlPort) &&
            answerId == id) {
            std::printf("discover dns port=%u bytes=%zu from=%s\n", unsigned(controlPort),
                        answer.size(), formatIpv4(from.address).c_str());
            result = kExitOk;
        } else {
            std::printf("discover dns none\n");
        }
    }
    platform::closeSocket(socket);
    platform::cleanupSockets();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Argument errors are thrown from parsing and from deep inside the commands, and all end here
    // with the reason, the usage text and exit code 1. Network failures, refusals and timeouts
    // travel as return values instead, so they do not print the usage.
    try {
        const Options o = parse(argc, argv);
        if (o.command == "discover") {
            return commandDiscover(o);
        }
        if (o.command == "pair" || o.command == "connect" || o.command == "hello") {
            return commandPair(o);
        }
        if (o.command == "stream") {
            return commandStream(o);
        }
        if (o.command == "press") {
            return commandPress(o);
        }
        throw std::invalid_argument("unknown command " + o.command);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "phonesim: %s\n", e.what());
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
}
