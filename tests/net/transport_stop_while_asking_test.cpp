// A host that stops while the pairing question for a phone is still open: the stop ends
// promptly, nothing is stored for that phone, and one WARNING record says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/logger.h"
#include "net/audio_ring.h"
#include "net/file_pairing_audit_log.h"
#include "net/pairing_authority.h"
#include "net/studio_pairing_prompt.h"
#include "net/transport.h"
#include "net/trust_store.h"
#include "phonesim/phone_client.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro::net {
namespace {

constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::uint32_t kLoopback = 0x7F000001;

TEST(TransportStopWhileAsking, StopAnswersTheOpenQuestionWithoutStoringIt) {
    testing::TempDir dir;
    testing::ScopedDataHome home(dir.path());
    core::Logger logger;
    const auto trustPath = dir.path() / "trust" / "devices.txt";
    TrustStore trust(trustPath);
    // Nobody answers this prompt: only the stop can end the question.
    StudioPairingPrompt prompt("Pair", "Allow {label}?");
    FilePairingAuditLog audit(logger);
    PairingAuthority authority(trust, prompt, audit);
    AudioRing ring(96000);
    Transport transport(ring, authority, nullptr);
    TransportConfig config;
    config.bindAddress = kLoopback;
    config.controlPort = 0;
    config.audioPort = 0;
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);

    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect({kLoopback, transport.boundControlPort()}));
    ASSERT_TRUE(phone.sendHello(kPhone, "Pixel \"9\""));
    phonesim::ReceivedFrame reply;
    ASSERT_EQ(phone.read(reply, 2000), phonesim::ReadStatus::Frame);
    EXPECT_EQ(reply.text(), "pending_user_decision");
    for (int i = 0; i < 2000 && !prompt.openQuestion(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(prompt.openQuestion().has_value());

    // A hang here is the fault; the bound only keeps a broken build from stalling CI.
    auto stopped = std::async(std::launch::async, [&] { transport.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(prompt.openQuestion().has_value());

    EXPECT_EQ(TrustStore(trustPath).lookup(kPhone), TrustStatus::Unknown);
    const std::string log = testing::readFile(logger.path());
    EXPECT_NE(log.find("] [WARNING] pairing.cancelled label=\"Pixel \\\"9\\\"\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("pairing.rejected"), std::string::npos);

    // A restarted transport asks again.
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);
    phonesim::PhoneClient again;
    ASSERT_TRUE(again.connect({kLoopback, transport.boundControlPort()}));
    ASSERT_TRUE(again.sendHello(kPhone, "Pixel"));
    ASSERT_EQ(again.read(reply, 2000), phonesim::ReadStatus::Frame);
    EXPECT_EQ(reply.text(), "pending_user_decision");
    for (int i = 0; i < 2000 && !prompt.openQuestion(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto question = prompt.openQuestion();
    ASSERT_TRUE(question.has_value());
    EXPECT_TRUE(prompt.answer(question->id, PairingAnswer::Approved));
    ASSERT_EQ(again.read(reply, 2000), phonesim::ReadStatus::Frame);
    EXPECT_TRUE(reply.text().starts_with("accepted")) << reply.text();
    transport.stop();
    EXPECT_EQ(TrustStore(trustPath).lookup(kPhone), TrustStatus::Allowed);
}

}  // namespace
}  // namespace vellantro::net
