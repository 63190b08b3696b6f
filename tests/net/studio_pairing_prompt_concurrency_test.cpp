// The pairing question mailbox between a network thread that asks and waits and the
// studio that answers: answers, stale answers and cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "net/studio_pairing_prompt.h"

namespace vellantro::net {
namespace {

TEST(StudioPairingPrompt, NetworkThreadWaitsForTheStudiosAnswer) {
    StudioPairingPrompt prompt("Pair", "Allow {label}?");
    EXPECT_FALSE(prompt.openQuestion());
    for (const bool approve : {true, false}) {
        bool refused = !approve;
        std::thread network([&] { refused = prompt.ask("Pixel \\x01"); });
        std::optional<StudioPairingPrompt::Question> q;
        while (!(q = prompt.openQuestion())) {
            std::this_thread::yield();
        }
        EXPECT_EQ(q->title, "Pair");
        EXPECT_EQ(q->text, "Allow Pixel \\x01?");
        EXPECT_FALSE(prompt.answer(q->id + 1, approve));  // not the open question
        EXPECT_TRUE(prompt.answer(q->id, approve));
        network.join();
        EXPECT_EQ(refused, !approve);
        EXPECT_FALSE(prompt.answer(q->id, approve));
    }
}

TEST(StudioPairingPrompt, CancelAnswersNoAndRefusesLaterQuestions) {
    StudioPairingPrompt prompt("Pair", "Allow?");
    bool refused = false;
    std::thread network([&] { refused = prompt.ask("P"); });
    while (!prompt.openQuestion()) {
        std::this_thread::yield();
    }
    prompt.cancel();
    network.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(prompt.ask("again"));  // no wait after cancel
    EXPECT_FALSE(prompt.openQuestion());
    prompt.reopen();
    std::thread later([&] { refused = prompt.ask("P"); });
    std::optional<StudioPairingPrompt::Question> q;
    while (!(q = prompt.openQuestion())) {
        std::this_thread::yield();
    }
    prompt.answer(q->id, true);
    later.join();
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vellantro::net
