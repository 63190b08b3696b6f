// The pairing question mailbox between a network thread that asks and waits and the
// studio that answers: answers, stale answers and cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "net/studio_pairing_prompt.h"

namespace vellantro::net {
namespace {

TEST(StudioPairingPrompt, QuestionThreadWaitsForTheStudiosAnswer) {
    StudioPairingPrompt prompt("Pair", "Allow {label}?");
    EXPECT_FALSE(prompt.openQuestion());
    // One prompt serves all three rounds, so this also checks that a finished question leaves the
    // mailbox ready for the next.
    for (const PairingAnswer given :
         {PairingAnswer::Approved, PairingAnswer::Refused, PairingAnswer::NotNow}) {
        // Cancelled is never among the given values, so the comparison after the join passes only
        // if ask() returned the studio's answer.
        PairingAnswer answer = PairingAnswer::Cancelled;
        std::thread asking([&] { answer = prompt.ask("Pixel \\x01"); });
        std::optional<StudioPairingPrompt::Question> q;
        // The question opens on the other thread at an unknown moment, so the test polls until it
        // has one to read.
        while (!(q = prompt.openQuestion())) {
            std::this_thread::yield();
        }
        EXPECT_EQ(q->title, "Pair");
        // The doubled backslash puts four plain characters in the label, not a control byte, and
        // they replace {label} unchanged.
        EXPECT_EQ(q->text, "Allow Pixel \\x01?");
        EXPECT_FALSE(prompt.answer(q->id + 1, given));                 // not the open question
        EXPECT_FALSE(prompt.answer(q->id, PairingAnswer::Cancelled));  // not the studio's
        EXPECT_TRUE(prompt.answer(q->id, given));
        // Joining first makes the write to the captured variable complete and visible before it is
        // read.
        asking.join();
        EXPECT_EQ(answer, given);
        EXPECT_FALSE(prompt.answer(q->id, given));
    }
}

TEST(StudioPairingPrompt, CancelEndsTheQuestionAndLaterOnesUntilResume) {
    StudioPairingPrompt prompt("Pair", "Allow?");
    PairingAnswer answer = PairingAnswer::Approved;
    std::thread network([&] { answer = prompt.ask("P"); });
    // Waiting for the open question ensures cancel() ends a question already asked, not one still
    // to come.
    while (!prompt.openQuestion()) {
        std::this_thread::yield();
    }
    prompt.cancel();
    network.join();
    EXPECT_EQ(answer, PairingAnswer::Cancelled);
    // This call runs on the test's own thread, where nobody could answer it, so a wait here would
    // hang the test.
    EXPECT_EQ(prompt.ask("again"), PairingAnswer::Cancelled);  // no wait after cancel
    EXPECT_FALSE(prompt.openQuestion());
    prompt.resume();
    std::thread later([&] { answer = prompt.ask("P"); });
    std::optional<StudioPairingPrompt::Question> q;
    while (!(q = prompt.openQuestion())) {
        std::this_thread::yield();
    }
    prompt.answer(q->id, PairingAnswer::Approved);
    later.join();
    EXPECT_EQ(answer, PairingAnswer::Approved);
}

}  // namespace
}  // namespace vellantro::net
