// The studio's own pages, shared widgets and the pairing modal built in a headless GUI
// context in both languages and both themes, driven with keyboard input.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "headless_gui.h"
#include "net/studio_pairing_prompt.h"
#include "studio_rig.h"
#include "ui/effects_commands.h"
#include "ui/pages.h"
#include "ui/pairing_modal.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

using testing::HeadlessGui;
using testing::StudioRig;

// Draws single pages and widgets in a window of its own instead of going through Studio::frame, so
// a test can choose the exact contents and keep hold of item positions.
class StudioGuiTest : public ::testing::Test {
  protected:
    void SetUp() override { studio = rig.makeStudio(); }

    // One frame with `body` inside a full-size window, as the content region has it.
    template <class Body>
    bool draw(Body&& body, ImGuiKey key = ImGuiKey_COUNT) {
        auto frame = [&] {
            // Applied in each frame and before Begin, because callers switch the theme between
            // draws and the window takes its colours from the current style.
            applyTheme(studio->lightTheme, studio->accent);
            // Position and size act on the next window to begin, so both calls must come before
            // Begin.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoSavedSettings);
            body();
            // ImGui wants End for each Begin, whatever Begin returned.
            ImGui::End();
        };
        const bool balanced =
            key == ImGuiKey_COUNT ? gui.frame(frame) : gui.frameWithKey(key, frame);
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        return balanced;
    }

    StudioRig rig;
    HeadlessGui gui;
    std::unique_ptr<Studio> studio;
};

TEST_F(StudioGuiTest, OwnPagesAndWidgetsDrawBalancedInEveryLanguageAndTheme) {
    const auto wav = rig.dir.path() / "a.wav";
    testing::writeWav(wav, 4800);
    ASSERT_TRUE(studio->loadPad(0, wav, {}, 0));
    testing::inEveryLanguageAndTheme(*studio, [&] {
        EXPECT_TRUE(draw([&] { drawSettingsPage(*studio); }));
        EXPECT_TRUE(draw([&] { drawDiagnosticsPage(*studio); }));
        EXPECT_TRUE(draw([&] {
            // The sliders are bound to the live voice parameters, which lets the check after the
            // loop notice a widget that marks an edit merely by being drawn.
            labeledSlider(*studio, core::MessageKey::ui_gain, studio->voiceParams.gain, 0, 4);
            labeledSlider(*studio, core::MessageKey::ui_ducking, studio->voiceParams.duckAmount, 0,
                          1);
            labeledSlider(*studio, core::MessageKey::ui_pitch, studio->voiceParams.pitchSemitones,
                          -12, 12);
            levelMeter(*studio, core::MessageKey::ui_input_level, 0.5f, true);
            levelMeter(*studio, core::MessageKey::ui_output_level, 0.0f, false);
            actionToggle(*studio, core::MessageKey::ui_fx_on, core::MessageKey::ui_fx_off, true, 2);
            actionToggle(*studio, core::MessageKey::ui_mic_on, core::MessageKey::ui_mic_off, false,
                         1);
        }));
    });
    EXPECT_FALSE(studio->paramsDirty);  // drawing alone changes nothing
}

TEST(StudioWidgets, GainScaleAndPeakHoldArithmetic) {
    // A gain of 0 has no finite value in decibels, so it sits at the slider's floor of -60. On the
    // way back, -60 and below give exactly 0 and not the 0.001 that the formula would yield.
    EXPECT_FLOAT_EQ(gainToSliderDb(0.0), -60.0f);
    EXPECT_FLOAT_EQ(gainToSliderDb(1.0), 0.0f);
    EXPECT_EQ(sliderDbToGain(-60.0f), 0.0);
    EXPECT_EQ(sliderDbToGain(-75.0f), 0.0);
    // A gain of 4 is 20 * log10(4), about 12.04 dB, at the top of the slider.
    EXPECT_NEAR(sliderDbToGain(kGainSliderMaxDb), 4.0, 1e-4);
    EXPECT_NEAR(sliderDbToGain(-6.0206f), 0.5, 1e-5);
    EXPECT_NEAR(levelToMeterDb(0.0f), -90.0f, 1e-3);
    // The tolerance above would accept a value slightly under the floor; this does not.
    EXPECT_GE(levelToMeterDb(0.0f), -90.0f);
    // A level of 2 would be about +6 dB, but the meter stops at full scale.
    EXPECT_EQ(levelToMeterDb(2.0f), 0.0f);
    // A louder level takes over at once. Otherwise the hold falls by 40 dB a second: from -10,
    // half a second takes off 20 and gives -30.
    EXPECT_EQ(nextPeakHoldDb(-10.0f, -3.0f, 0.5f), -3.0f);
    EXPECT_EQ(nextPeakHoldDb(-10.0f, -90.0f, 0.5f), -30.0f);
}

TEST(StudioWidgets, FrequencySlidersAreLogarithmicAndPitchSnapsToSemitones) {
    const SliderFeel log = SliderFeel::Logarithmic;
    // 80 and 250 Hz, which a linear slider put side by side at its left end, lie far apart.
    EXPECT_NEAR(sliderPosition(80.0, 20.0f, 20000.0f, log), 0.2007, 1e-3);
    // The position is ln(hz / 20) / ln(20000 / 20): for 250 Hz that is 2.526 / 6.908, or 0.3656.
    EXPECT_NEAR(sliderPosition(250.0, 20.0f, 20000.0f, log), 0.3656, 1e-3);
    // The middle of a logarithmic slider is the geometric mean of its ends, the square root of 20
    // * 20000.
    EXPECT_NEAR(sliderValueAt(0.5f, 20.0f, 20000.0f, log, false), 632.456, 1e-2);
    for (const double hz : {20.0, 80.0, 1000.0, 12000.0, 20000.0}) {
        const float at = sliderPosition(hz, 20.0f, 20000.0f, log);
        // The tolerance grows with the frequency, since float rounding in the position becomes a
        // relative error in hertz.
        EXPECT_NEAR(sliderValueAt(at, 20.0f, 20000.0f, log, false), hz, hz * 1e-5);
    }
    const SliderFeel steps = SliderFeel::Semitones;
    // 0.52 of the way from -12 to 12 is 0.48, which snaps to 0; 0.9 of the way is 9.6, which snaps
    // to 10.
    EXPECT_EQ(sliderValueAt(0.52f, -12.0f, 12.0f, steps, false), 0.0);
    EXPECT_EQ(sliderValueAt(0.9f, -12.0f, 12.0f, steps, false), 10.0);
    EXPECT_NEAR(sliderValueAt(0.52f, -12.0f, 12.0f, steps, true), 0.48, 1e-5);  // Ctrl held
    // A value below the range is held at the left end and gives no negative position.
    EXPECT_EQ(sliderPosition(-30.0, -12.0f, 12.0f, SliderFeel::Linear), 0.0f);
}

TEST(StudioWidgets, BandsAreNamedByTheFrequencyTheyShape) {
    const struct {
        double hz;
        core::MessageKey name;
        const char* text;
    } cases[] = {
        {80.0, core::MessageKey::ui_band_bass, "80 Hz"},
        {250.0, core::MessageKey::ui_band_low_mids, "250 Hz"},
        {1000.0, core::MessageKey::ui_band_mids, "1.0 kHz"},
        {4000.0, core::MessageKey::ui_band_presence, "4.0 kHz"},
        {12000.0, core::MessageKey::ui_band_air, "12.0 kHz"},
    };
    for (const auto& c : cases) {
        // The name follows from the frequency alone. The text changes from whole hertz to
        // kilohertz with one decimal by the time it reaches 1000 Hz.
        EXPECT_EQ(bandNameKey(c.hz), c.name) << c.hz;
        EXPECT_EQ(frequencyText(c.hz), c.text);
    }
}

TEST_F(StudioGuiTest, PeakHoldFallsFromFullScaleToTheFloorIn2Point25Seconds) {
    // Each draw now counts as a quarter of a second, so the hold drops 10 dB a frame and covers 90
    // dB in nine frames.
    ImGui::GetIO().DeltaTime = 0.25f;
    draw([&] { levelMeter(*studio, core::MessageKey::ui_input_level, 1.0f, true); });
    EXPECT_EQ(studio->inputPeakHoldDb, 0.0f);
    for (int quarter = 1; quarter <= 9; ++quarter) {
        draw([&] { levelMeter(*studio, core::MessageKey::ui_input_level, 0.0f, true); });
        EXPECT_NEAR(studio->inputPeakHoldDb, std::max(-90.0f, -10.0f * quarter), 1e-3);
    }
    EXPECT_NEAR(studio->inputPeakHoldDb, -90.0f, 1e-3);
}

TEST_F(StudioGuiTest, ClickingTurkishOnTheSettingsPageLoadsItsCatalogAndSaves) {
    ImVec2 turkish{};
    const auto page = [&] {
        // GetItemRectMin and GetItemRectMax describe the last item submitted, so they must be read
        // before anything else is drawn.
        drawSettingsControls(*studio);
        // The language buttons come last; the Turkish one is the last item.
        turkish = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    };
    // This frame serves to find the button; the pointer can be placed on it from the next frame
    // on.
    draw(page);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = turkish;
    draw(page);
    io.MouseDown[0] = true;
    draw(page);
    // An ImGui button acts when the mouse is released over it, so the press and the release each
    // need a frame.
    io.MouseDown[0] = false;
    draw(page);
    EXPECT_EQ(studio->language, "tr");
    // Comparing with a catalog loaded separately shows that the texts were replaced, not just the
    // language code.
    EXPECT_EQ(studio->text(core::MessageKey::ui_settings),
              core::LocaleCatalog::load(rig.locales, "tr").text(core::MessageKey::ui_settings));
    EXPECT_EQ(testing::readFile(rig.settingsPath).substr(0, 9), "5 1 \"tr\" ");
}

TEST_F(StudioGuiTest, ActionToggleAppliesItsActionThroughTheTransport) {
    const auto toggle = [&] {
        // The state is read from the transport in each frame, so the button shows the result of
        // its own action.
        actionToggle(*studio, core::MessageKey::ui_mic_on, core::MessageKey::ui_mic_off,
                     !rig.transport.controlState().muted, 1);
    };
    draw(toggle);
    // The arrow key moves keyboard focus onto the button drawn in the frame before. A plain frame
    // lets the move settle before Space presses it.
    draw(toggle, ImGuiKey_DownArrow);
    draw(toggle);
    draw(toggle, ImGuiKey_Space);
    EXPECT_TRUE(rig.transport.controlState().muted);
    EXPECT_TRUE(studio->commandMessage.empty());
}

// Needs no studio: the modal is drawn straight from a prompt, while a second thread waits in ask
// for the answer.
class PairingModalTest : public ::testing::Test {
  protected:
    // Asks on a thread of its own, as the network thread does, and waits until the
    // question is posted.
    std::future<net::PairingAnswer> ask(std::string label) {
        // A future from std::async waits in its destructor until the call returns, so a test has
        // to see the question answered or cancelled before it ends. The label is captured by value
        // because the thread runs on after this function returns.
        auto refused = std::async(std::launch::async, [this, label] { return prompt.ask(label); });
        // Waits up to about two seconds, then returns even if no question has appeared.
        for (int i = 0; i < 2000 && !prompt.openQuestion(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return refused;
    }
    bool modalFrame(ImGuiKey key = ImGuiKey_COUNT) {
        auto body = [&] {
            drawPairingModal(prompt, {"Yes", "Not now", "No"});
            // Asked inside the frame, where the GUI context is building windows. ImGui takes the
            // id from "###" onwards, so the visible title plays no part in it.
            popupOpen = ImGui::IsPopupOpen("###vellantro-pairing");
        };
        return key == ImGuiKey_COUNT ? gui.frame(body) : gui.frameWithKey(key, body);
    }
    // Draws until the answer arrives or a bounded number of frames passed.
    bool answered(std::future<net::PairingAnswer>& refused) {
        // Frames are drawn between the waits, so an answer that needs another frame can still
        // arrive.
        for (int i = 0; i < 10; ++i) {
            if (refused.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
                return true;
            }
            modalFrame();
        }
        return false;
    }

    HeadlessGui gui;
    bool popupOpen = false;
    net::StudioPairingPrompt prompt{"Pair phone?", "Allow {label} to connect?"};
};

TEST_F(PairingModalTest, NeitherReturnNorEscapeCanStoreABlock) {
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_Escape}) {
        auto refused = ask("Pixel");
        ASSERT_TRUE(prompt.openQuestion().has_value());
        EXPECT_EQ(prompt.openQuestion()->text, "Allow Pixel to connect?");
        // The first frame opens the modal and the second lets focus settle on "Not now", the
        // button that Return then presses.
        modalFrame();
        modalFrame();
        EXPECT_TRUE(popupOpen);
        modalFrame(key);
        ASSERT_TRUE(answered(refused)) << key;
        // Both keys give the answer that stores nothing; a block would come back as Refused.
        EXPECT_EQ(refused.get(), net::PairingAnswer::NotNow) << key;
        // The modal learns that its question is gone when it is next drawn, and popupOpen is
        // refreshed in the same frame.
        modalFrame();
        EXPECT_FALSE(popupOpen);
    }
}

TEST_F(PairingModalTest, LeftThenReturnApproves) {
    auto refused = ask("Pixel");
    modalFrame();
    modalFrame();
    // Focus starts on the middle button, "Not now", so one step left is "Yes". The empty frame
    // after it lets the move take effect before Return.
    modalFrame(ImGuiKey_LeftArrow);
    modalFrame();
    modalFrame(ImGuiKey_Enter);
    ASSERT_TRUE(answered(refused));
    EXPECT_EQ(refused.get(), net::PairingAnswer::Approved);
}

// Scripted answers wait for the host to say the question is on screen; keys from the
// next frame on must reach its buttons.
TEST_F(PairingModalTest, SaysShownOnlyOnceItsFocusIsInPlace) {
    auto refused = ask("Pixel");
    ASSERT_TRUE(prompt.openQuestion().has_value());
    std::uint64_t shown = 0;
    int frames = 0;
    // frames ends as the number of draws made, so a question reported on the very first draw would
    // leave it at 1. The limit of ten keeps a modal that never reports from hanging the test.
    for (; frames < 10 && shown == 0; ++frames) {
        gui.frame([&] { shown = drawPairingModal(prompt, {"Yes", "Not now", "No"}); });
    }
    EXPECT_GT(frames, 1) << "not on the frame that opens it";
    EXPECT_EQ(shown, prompt.openQuestion()->id);
    modalFrame(ImGuiKey_LeftArrow);
    modalFrame();
    modalFrame(ImGuiKey_Enter);
    ASSERT_TRUE(answered(refused));
    EXPECT_EQ(refused.get(), net::PairingAnswer::Approved);
    gui.frame([&] { shown = drawPairingModal(prompt, {"Yes", "Not now", "No"}); });
    EXPECT_EQ(shown, 0u) << "nothing shown once answered";
}

TEST_F(PairingModalTest, RightThenReturnBlocks) {
    auto refused = ask("Pixel");
    modalFrame();
    modalFrame();
    // One step right of "Not now" is "No", which comes back as Refused.
    modalFrame(ImGuiKey_RightArrow);
    modalFrame();
    modalFrame(ImGuiKey_Enter);
    ASSERT_TRUE(answered(refused));
    EXPECT_EQ(refused.get(), net::PairingAnswer::Refused);
}

TEST_F(PairingModalTest, ACancelledQuestionClosesTheModal) {
    auto refused = ask("Pixel");
    modalFrame();
    modalFrame();
    // Ends the question from outside while the modal is on screen: the waiting thread gets
    // Cancelled without a key being pressed, and the following frames take the popup down.
    prompt.cancel();
    ASSERT_TRUE(answered(refused));
    EXPECT_EQ(refused.get(), net::PairingAnswer::Cancelled);
    modalFrame();
    modalFrame();
    EXPECT_FALSE(popupOpen);
}

}  // namespace
}  // namespace vellantro::ui
