// Network faults against the real transport and responder: a phone whose link drops
// and comes back on a new address (two network namespaces of the test's own joined by
// a veth pair), a datagram flood from another address while the phone streams, and
// discovery askers that rotate their addresses. Every flood is bounded in count and time.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "net/discovery_responder.h"
#include "net/pairing_authority.h"
#include "net/transport.h"
#include "phonesim/phone_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace vellantro::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The id that AllowedPhone puts in the trust file and that pair() sends in its hello. The two must
// match, or the phone would be a stranger to the authority.
constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kHostAddress = 0x0A4D0001;   // 10.77.0.1, only in our namespaces
constexpr std::uint32_t kPhoneAddress = 0x0A4D0002;  // 10.77.0.2, then .3 after the roam
// One datagram carries 480 samples and stands for 10 ms of voice. Timestamps count samples, so
// they rise by 480 from one datagram to the next.
constexpr std::size_t kSamplesPerDatagram = 480;

using vellantro::testing::waitUntil;

// No question is ever asked in these tests: the phone is allowed beforehand.
class NoQuestions final : public PairingPrompt {
  public:
    // Answers at once and without consent, so a phone that is unexpectedly unknown makes pair()
    // fail instead of leaving the test waiting for a person.
    PairingAnswer ask(std::string_view) override { return PairingAnswer::NotNow; }
    void cancel() override {}
    void resume() override {}
};

class NoAudit final : public PairingAudit {
  public:
    void record(AuditKind, std::string_view) override {}
};

// The real authority over a trust file that already allows kPhone; it never asks.
struct AllowedPhone {
    // The body runs after all the members below are built, so the store is ready, and the phone is
    // allowed before a transport gets the authority.
    AllowedPhone() { EXPECT_TRUE(store.set(kPhone, TrustStatus::Allowed)); }
    // The order of these members matters: the store needs the directory's path, and the authority
    // refers to the store, prompt and audit. Destruction runs the other way, so the directory goes
    // last.
    testing::TempDir dir;
    TrustStore store{dir.path() / "devices.txt"};
    NoQuestions prompt;
    NoAudit audit;
    PairingAuthority authority{store, prompt, audit};
};

// Two network namespaces, each held open by a sleeping child, joined by a veth pair:
// "vh" 10.77.0.1/24 on the host side, "vp" 10.77.0.2/24 on the phone side. Code runs in
// one of them on a thread of its own (setns moves only the calling thread); sockets
// made there stay in that namespace whichever thread uses them later.
class VethPair {
  public:
    VethPair() {
        // unshare makes the new namespace and then becomes sleep under the same pid, so that pid
        // leads to the namespace. The 120 seconds limit how long a holder can be left over, and
        // must be longer than the test takes.
        for (auto* holder : {&host_, &phone_}) {
            *holder = std::make_unique<testing::BackgroundProcess>(
                "/usr/bin/unshare", std::vector<std::string>{"--net", "/bin/sleep", "120"});
        }
        // A child starts in the test's own namespace and leaves it a moment later. Comparing the
        // links shows when it has moved; a link that can't be read counts as not yet.
        const auto own = std::filesystem::read_symlink("/proc/self/ns/net");
        const auto separate = [&](testing::BackgroundProcess& p) {
            std::error_code ec;
            const auto ns =
                std::filesystem::read_symlink("/proc/" + std::to_string(p.pid()) + "/ns/net", ec);
            return !ec && ns != own;
        };
        // The chain stops at the first step that fails. The wait has to come first: before the
        // children have moved, the ip commands would change the network the test itself runs in.
        // The pair is made on the host side with its far end placed straight into the phone's
        // namespace by pid, and an interface must exist before it can get an address.
        ready_ = waitUntil([&] { return separate(*host_) && separate(*phone_); }, 5s) &&
                 ip(*host_, {"link", "set", "lo", "up"}) &&
                 ip(*host_, {"link", "add", "vh", "type", "veth", "peer", "name", "vp", "netns",
                             std::to_string(phone_->pid())}) &&
                 ip(*host_, {"addr", "add", "10.77.0.1/24", "dev", "vh"}) &&
                 ip(*host_, {"link", "set", "vh", "up"}) &&
                 ip(*phone_, {"link", "set", "lo", "up"}) &&
                 ip(*phone_, {"addr", "add", "10.77.0.2/24", "dev", "vp"}) &&
                 ip(*phone_, {"link", "set", "vp", "up"});
    }
    ~VethPair() {
        host_->kill();
        phone_->kill();
    }

    const std::string& error() const { return error_; }
    bool ready() const { return ready_; }

    bool phoneIp(std::vector<std::string> args) { return ip(*phone_, std::move(args)); }
    void onHostSide(const std::function<void()>& body) { runIn(*host_, body); }
    void onPhoneSide(const std::function<void()>& body) { runIn(*phone_, body); }

  private:
    bool ip(testing::BackgroundProcess& holder, std::vector<std::string> args) {
        // Enters the network namespace alone (-n), so ip is still the program from the usual file
        // system.
        args.insert(args.begin(), {"-t", std::to_string(holder.pid()), "-n", "/usr/sbin/ip"});
        const testing::ProcessResult r = testing::runProcess("/usr/bin/nsenter", args);
        if (r.exitCode != 0) {
            // Keeps what ip printed, for the message of the assertion on ready().
            error_ += r.err;
        }
        return r.exitCode == 0;
    }

    static void runIn(testing::BackgroundProcess& holder, const std::function<void()>& body) {
        std::thread worker([&] {
            const std::string path = "/proc/" + std::to_string(holder.pid()) + "/ns/net";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Must succeed before body runs, or its sockets would be made in the test's own
            // namespace. A failed ASSERT returns from this thread's function, so body is then
            // skipped. There is no need to switch back, because the thread ends here.
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            body();
        });
        // Waiting here lets body use the caller's local variables by reference.
        worker.join();
    }

    std::unique_ptr<testing::BackgroundProcess> host_;
    std::unique_ptr<testing::BackgroundProcess> phone_;
    bool ready_ = false;
    std::string error_;
};

// Says hello as kPhone and reads the reply and the first state; false unless admitted.
bool pair(phonesim::PhoneClient& phone, platform::Ipv4Endpoint control) {
    if (!phone.connect(control) || !phone.sendHello(kPhone, "Pixel")) {
        return false;
    }
    phonesim::ReceivedFrame f;
    // The first frame must be the acceptance. The second just has to arrive, within 2 s, and its
    // content isn't looked at; reading it here leaves the connection past its opening exchange.
    return phone.read(f, 2000) == phonesim::ReadStatus::Frame && f.text().starts_with("accepted") &&
           phone.read(f, 2000) == phonesim::ReadStatus::Frame;
}

TEST(NetworkFaults, PhoneThatDropsOffAndReturnsOnANewAddressStreamsAgainWithinSixSeconds) {
    if (!testing::networkIsolationAvailable()) {
        GTEST_SKIP() << "no network namespaces here";
    }
    // Declared first and so destroyed last, after the transport and the phones whose sockets live
    // in these namespaces.
    VethPair net;
    ASSERT_TRUE(net.ready()) << net.error();
    AllowedPhone pairing;
    AudioRing ring(AudioRing::kHostCapacityFrames);
    Transport transport(ring, pairing.authority, nullptr);
    TransportConfig config;
    config.bindAddress = kHostAddress;
    config.controlPort = 0;
    config.audioPort = 0;
    // The bind address exists on the host side alone, so the sockets must be made there. The
    // transport can be used from the test's thread afterwards.
    net.onHostSide([&] { ASSERT_EQ(transport.start(config), net::TransportStart::Started); });
    const platform::Ipv4Endpoint control{kHostAddress, transport.boundControlPort()};
    const platform::Ipv4Endpoint audio{kHostAddress, transport.boundAudioPort()};

    std::int16_t samples[kSamplesPerDatagram] = {};
    phonesim::PhoneClient before;
    phonesim::AudioSender beforeAudio;
    // Connecting and opening have to happen on the phone's side; the sends below use the same
    // socket from the test's thread.
    net.onPhoneSide([&] {
        ASSERT_TRUE(pair(before, control));
        ASSERT_TRUE(beforeAudio.open(kPhoneAddress));
    });
    for (std::uint32_t seq = 1; seq <= 20; ++seq) {
        ASSERT_TRUE(beforeAudio.send(audio, seq, (seq - 1) * 480, samples, kSamplesPerDatagram));
    }
    // Waiting for exactly 20 gives a known starting count for the check after the roam.
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == 20; }, 3s));

    // The link goes away under the phone and it comes back with a new address: nothing
    // of the old connection reaches the host, not even a close.
    ASSERT_TRUE(net.phoneIp({"link", "set", "vp", "down"}));
    ASSERT_TRUE(net.phoneIp({"addr", "flush", "dev", "vp"}));
    ASSERT_TRUE(net.phoneIp({"addr", "add", "10.77.0.3/24", "dev", "vp"}));
    ASSERT_TRUE(net.phoneIp({"link", "set", "vp", "up"}));
    // Time counts from the moment the new address is up, so it covers both the reconnection and
    // the return of the stream.
    const auto back = Clock::now();

    // The app reconnects from its new address as soon as it can.
    std::unique_ptr<phonesim::PhoneClient> after;
    phonesim::AudioSender afterAudio;
    net.onPhoneSide([&] {
        while (after == nullptr && Clock::now() - back < 10s) {
            // Every attempt gets a new client, so nothing of a failed connection is carried into
            // the next.
            auto attempt = std::make_unique<phonesim::PhoneClient>();
            if (pair(*attempt, control)) {
                after = std::move(attempt);
            } else {
                std::this_thread::sleep_for(200ms);
            }
        }
        ASSERT_NE(after, nullptr);
        // The address the link came back with, 10.77.0.3.
        ASSERT_TRUE(afterAudio.open(kPhoneAddress + 1));
    });
    // The new connection counts from 1 again, although the old one had reached 20.
    std::uint32_t seq = 1;
    // The condition also drives the stream: each check sends one datagram and pauses 9 ms. The
    // counter still holds the 20 from before, so 30 means that ten arrived after the roam. The 10
    // s limit is longer than the 6 s allowed, so a slow return is still measured and reported.
    const bool streaming = waitUntil(
        [&] {
            if (!afterAudio.send(audio, seq, (seq - 1) * 480, samples, kSamplesPerDatagram)) {
                ADD_FAILURE() << "send failed " << seq;
            }
            ++seq;
            std::this_thread::sleep_for(9ms);
            return transport.counters().datagramsAccepted >= 30;
        },
        10s);
    const auto elapsed = Clock::now() - back;
    EXPECT_TRUE(streaming) << "accepted " << transport.counters().datagramsAccepted << ", rejected "
                           << transport.counters().datagramsRejected << " replaced "
                           << transport.counters().sessionsReplaced << " expired "
                           << transport.counters().sessionsExpired << " admitted "
                           << transport.sessionInfo().sessionsAdmitted << " peer " << std::hex
                           << transport.sessionInfo().sessionId;
    EXPECT_LT(elapsed, 6s);
    RecordProperty(
        "streaming_again_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // The host never heard the old connection close, so the new hello has to take over its
    // session. Exactly one replacement shows that this happened once.
    EXPECT_EQ(transport.counters().sessionsReplaced, 1u);
    EXPECT_TRUE(transport.sessionInfo().active);
    transport.stop();
}

TEST(NetworkFaults, FloodFromAnotherAddressLeavesNoGapInThePhonesStream) {
    AllowedPhone pairing;
    constexpr std::uint32_t kDatagrams = 300;  // 3 s of voice
    // Nothing reads this ring, so it must hold the whole stream: 300 × 480 samples and 1000 to
    // spare, 145,000 in all. With less room, drops would come from the ring and not from the
    // flood.
    AudioRing ring(kDatagrams * kSamplesPerDatagram + 1000);
    Transport transport(ring, pairing.authority, nullptr);
    TransportConfig config;
    config.controlPort = 0;
    config.audioPort = 0;
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);
    const platform::Ipv4Endpoint audio{kLoopback, transport.boundAudioPort()};
    phonesim::PhoneClient phone;
    ASSERT_TRUE(pair(phone, {kLoopback, transport.boundControlPort()}));
    phonesim::AudioSender voice;
    ASSERT_TRUE(voice.open(kLoopback));
    std::int16_t samples[kSamplesPerDatagram] = {};
    // The phone's stream is accepted before the flood starts, so the flood meets a stream already
    // running.
    ASSERT_TRUE(voice.send(audio, 1, 0, samples, kSamplesPerDatagram));
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == 1; }, 3s));

    // 250 000 small datagrams a second from 127.0.0.2 and .3 (one thread cannot send that
    // many here), for as long as the voice lasts.
    std::atomic<bool> voiceDone{false};
    std::atomic<std::uint64_t> flooded{0};
    const auto floodFrom = [&](std::uint32_t address) {
        phonesim::AudioSender stranger;
        ASSERT_TRUE(stranger.open(address));
        const std::uint8_t junk[33] = {'V', 'L', 'D', 'Q'};
        constexpr std::uint64_t kPerMsEach = 125;
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        // Three limits end the flood: the end of the voice, 10 s, and a count for each thread.
        while (!voiceDone.load() && Clock::now() - start < 10s && sent < 2'500'000) {
            const auto dueMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // The amount due is worked out from the time passed, so a thread that was held up
            // catches up. In the first millisecond 125 are due, after 10 ms 11 × 125 = 1375. The
            // two threads together aim at 250 a millisecond.
            for (const std::uint64_t due = (static_cast<std::uint64_t>(dueMs) + 1) * kPerMsEach;
                 sent < due; ++sent) {
                stranger.sendRaw(audio, junk, sizeof junk);
            }
        }
        flooded += sent;
    };
    std::thread floodA(floodFrom, 0x7F000002);
    std::thread floodB(floodFrom, 0x7F000003);
    const auto start = Clock::now();
    for (std::uint32_t seq = 2; seq <= kDatagrams; ++seq) {
        // Each send has a fixed time counted from the start: datagram 2 at 10 ms, datagram 300 at
        // 2990 ms. A late send therefore doesn't push back those after it.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (seq - 1)));
        ASSERT_TRUE(voice.send(audio, seq, (seq - 1) * 480, samples, kSamplesPerDatagram));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Has to be set before the joins, or the flooding threads would run on to their own limits.
    voiceDone.store(true);
    floodA.join();
    floodB.join();
    // The count must come to exactly 300: fewer would mean lost voice, more would mean accepted
    // junk. The wait gives datagrams still queued at the socket time to be handled.
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == kDatagrams; }, 3s))
        << "accepted " << transport.counters().datagramsAccepted << " of " << kDatagrams;
    const TransportCounters c = transport.counters();
    EXPECT_EQ(c.framesWritten, kDatagrams * kSamplesPerDatagram);
    EXPECT_EQ(c.framesDropped, 0u);
    RecordProperty("flood_per_second", static_cast<int>(flooded.load() / seconds));
    // Without a real flood the checks above would prove nothing. The target over 3 s is about
    // 750,000, so this leaves room for a slow machine.
    EXPECT_GT(flooded.load(), 100'000u) << "the flood never got going";
    transport.stop();
}

TEST(NetworkFaults, RotatingAskersGetNoMoreThanTheGlobalBoundOfAnswers) {
    DiscoveryResponder responder;
    DiscoveryConfig discovery;
    discovery.address = kLoopback;
    discovery.controlPort = kDefaultControlPort;
    discovery.responderPort = 0;
    discovery.dnsPort = 0;
    ASSERT_EQ(responder.start(discovery), net::DiscoveryStart::Started);
    std::vector<platform::SocketHandle> askers;
    for (std::uint32_t i = 0; i < 100; ++i) {
        const platform::SocketHandle s = platform::openSocket(platform::SocketKind::Udp);
        ASSERT_NE(s, platform::kInvalidSocket);
        ASSERT_TRUE(platform::bindIpv4(s, {0x7F000002 + i, 0}));
        // Lets the loop that collects answers stop at an empty socket instead of waiting there.
        ASSERT_TRUE(platform::setNonBlocking(s));
        askers.push_back(s);
    }
    std::uint8_t query[kDiscoveryQueryBytes];
    encodeDiscoveryQuery(query);
    std::uint8_t question[64];
    const std::size_t questionBytes =
        encodeServiceQuestion(0x5151, kDnsTypePtr, question, sizeof question);

    // Each asker asks every 20 ms, by turns in both ways, for 2 s: 10 000 questions.
    std::uint64_t answers = 0;
    const auto start = Clock::now();
    for (int round = 0; round < 100; ++round) {
        for (std::size_t i = 0; i < askers.size(); ++i) {
            // In each round half the askers use DNS and half the plain query, and each asker
            // changes over in the next round, so the bound is tested across both protocols.
            const bool dns = (round + i) % 2 == 0;
            platform::sendDatagram(
                askers[i], dns ? question : query, dns ? questionBytes : sizeof query,
                {kLoopback, dns ? responder.boundDnsPort() : responder.boundResponderPort()});
        }
        // Rounds keep to fixed times from the start, and the pause lets answers arrive before they
        // are collected. The last collection comes at 2 s.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (round + 1)));
        for (const platform::SocketHandle s : askers) {
            std::uint8_t buffer[512];
            // Takes everything queued for this asker, and ends with the first result that isn't a
            // datagram.
            while (platform::receiveDatagram(s, buffer, sizeof buffer).status ==
                   platform::DatagramStatus::Received) {
                ++answers;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const platform::SocketHandle s : askers) {
        platform::closeSocket(s);
    }
    responder.stop();
    RecordProperty("answers", static_cast<int>(answers));
    // 50 a second, plus one window's worth for where the windows fall.
    EXPECT_LE(answers, static_cast<std::uint64_t>(DiscoveryRateTable::kMaxRepliesPerWindow *
                                                  (seconds + 1.0)));
    // A responder that stayed silent would also keep within the bound, so at least one answer is
    // required.
    EXPECT_GT(answers, 0u);
}

}  // namespace
}  // namespace vellantro::net
