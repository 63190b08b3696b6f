// The whole road from a phone to the cable, on real processes: the host with its studio
// window on the test display, phonesim as the phone, a private PulseAudio cable, and
// xdotool as the user's keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <regex>
#include <thread>

#include "cable_recorder.h"
#include "host_session.h"
#include "private_network.h"
#include "signal_match.h"

namespace vellantro::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentity = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr const char* kCableMonitor = "vellantro_cable.monitor";
constexpr int kSampleRateHz = 48000;

// The studio settings file with neutral voice settings (gate fully open, flat
// equalizer, unity gain) and the given pitch; optional pad 0 as favourite 1.
std::string studioSettings(double pitchSemitones, const std::string& padPath = {}) {
    std::string text = "4 0 \"en\" 0.0627451 0.72549 0.505882\n";
    text += "1 0.75 " + std::to_string(pitchSemitones) + " 0\n";
    text += "-90 0 1 50 100\n";
    for (const char* band : {"80", "250", "1000", "4000", "12000"}) {
        text += std::string(band) + " 0 0.707 1\n";
    }
    if (padPath.empty()) {
        text += "0\n-1 \"\"\n-1 \"\"\n-1 \"\"\n1 2 3\n";
    } else {
        text += "1\n0 1 \"" + padPath + "\" 1 0 0\n0 \"Tone\"\n-1 \"\"\n-1 \"\"\n1 2 3\n";
    }
    text += "0 0 1 \"\"\n";
    return text;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class HostEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        if (const std::string error = enterPrivateNetwork(); !error.empty()) {
            GTEST_SKIP() << "no network namespace: " << error;
        }
        session = std::make_unique<HostSession>();
    }

    void TearDown() override {
        if (session && session->host().running()) {
            const auto stopped = session->requestShutdown();
            EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        }
    }

    void startHost() {
        ASSERT_TRUE(session->startHost()) << session->logText();
        ASSERT_NE(session->logText().find("cable selected, stream started"), std::string::npos)
            << session->logText();
    }

    // Says hello as a new phone, answers the studio's question with Yes from the
    // keyboard and returns phonesim's output once it was admitted.
    std::string admitNewPhone() {
        auto phone =
            session->startPhonesim({"hello", "--identity", kIdentity, "--label", "Test phone",
                                    "--wait-ms", "20000", "--hold-ms", "300"});
        EXPECT_TRUE(waitForOutput(*phone, "reply pending_user_decision", 10s))
            << phone->stdoutSoFar();
        // The modal opens on the next studio frame; a key pressed before it is lost, so
        // a few bounded tries.
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(session->typeIntoStudio({"Left", "Return"}));
            if (waitForOutput(*phone, "result accepted", 2s)) {
                break;
            }
        }
        EXPECT_EQ(phone->waitFor(5s), 0) << phone->stdoutSoFar();
        return phone->stdoutSoFar();
    }

    std::unique_ptr<HostSession> session;
};

TEST_F(HostEndToEnd, DiscoveryAnswersBothQuestionsWithTheBoundPort) {
    startHost();
    const auto found = session->phonesim({"discover", "--timeout-ms", "2000"}, 10s);
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    // phonesim accepts only an exact 17-byte reply and the 207-byte DNS answer.
    EXPECT_NE(found.out.find("discover reply port=45876 name=Vellantro from=127.0.0.1"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("discover dns port=45876 bytes=207 from=127.0.0.1"), std::string::npos)
        << found.out;
}

TEST_F(HostEndToEnd, NewPhoneIsAdmittedThroughTheStudioQuestionAndRememberedNextRun) {
    startHost();
    const std::string first = admitNewPhone();
    EXPECT_NE(first.find("result accepted"), std::string::npos) << first;
    EXPECT_TRUE(std::regex_search(first, std::regex("state sequence=\\d+ muted=0 effects=1")))
        << first;
    const std::string trust = session->readDataFile("trust/devices.txt");
    EXPECT_EQ(trust.rfind("VELLANTRO_TRUST_V1\n", 0), 0u) << trust;
    EXPECT_TRUE(std::regex_search(trust, std::regex(std::string("\nallow ") + kIdentity))) << trust;

    // A restarted host knows the phone: no question this time.
    ASSERT_EQ(session->requestShutdown().exitCode, 0);
    ASSERT_EQ(session->host().waitFor(5s), 0);
    startHost();
    const auto again =
        session->phonesim({"hello", "--identity", kIdentity, "--wait-ms", "5000"}, 10s);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("pending_user_decision"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("result accepted"), std::string::npos) << again.out;
}

TEST_F(HostEndToEnd, ShutdownRequestStopsTheHostWithExitZero) {
    startHost();
    const auto stopped = session->requestShutdown();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    EXPECT_EQ(session->host().waitFor(5s), 0);
    EXPECT_NE(session->logText().find("host stopping"), std::string::npos) << session->logText();
}

}  // namespace
}  // namespace vellantro::e2e
