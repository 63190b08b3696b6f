// The phone page: the three favourites and the phone's three collapsed actions on the
// left, one keyboard shortcut per remote action on the right. Main thread, inside the
// studio frame.
#include <cfloat>
#include <string>

#include "hotkey/hotkey_bindings.h"
#include "imgui.h"
#include "net/transport.h"
#include "ui/pages.h"
#include "ui/phone_commands.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

// Draws a two-column page afresh on each call: one column edits the favourite slots and the
// collapsed actions, the other offers a key capture field per action. The widgets show what Studio
// and the transport hold at that moment, and choices go back through chooseFavourite,
// assignFavourite, chooseCollapsedAction and keyCaptureField. Rows reuse the same widget names, so
// the loops push an ID per slot, position, pad or action; without it the rows would share one
// ImGui identity.
constexpr int kCollapsedPositions = static_cast<int>(net::kFavouriteCount);
using hotkey::kFirstAction;
using hotkey::kLastAction;

// The column's full width less the room the input's own label needs beside it.
void fitNextInputWithItsLabel(const std::string& label) {
    // A negative width tells ImGui to stop that many pixels short of the right edge. The true
    // argument leaves out text after "##", which ImGui does not draw either.
    ImGui::SetNextItemWidth(-(ImGui::CalcTextSize(label.c_str(), nullptr, true).x +
                              ImGui::GetStyle().ItemInnerSpacing.x));
}

void drawFavourite(Studio& studio, int slot) {
    ImGui::Text(studio.text(core::MessageKey::ui_format_label_index).c_str(),
                studio.text(core::MessageKey::ui_favourite).c_str(),
                static_cast<unsigned long long>(slot + 1));
    // A negative index means that no pad is chosen; it is tested before the cast, which would turn
    // -1 into a huge index.
    const int chosen = studio.favouritePads[static_cast<std::size_t>(slot)];
    const std::string& preview = chosen >= 0 ? studio.pads.name(static_cast<std::size_t>(chosen))
                                             : studio.text(core::MessageKey::ui_empty_slot);
    if (ImGui::BeginCombo("##favourite", preview.c_str())) {
        for (int pad = 0; pad < static_cast<int>(kPadCount); ++pad) {
            if (!studio.pads.loaded(static_cast<std::size_t>(pad))) {
                continue;
            }
            ImGui::PushID(pad);
            if (ImGui::Selectable(studio.pads.name(static_cast<std::size_t>(pad)).c_str(),
                                  pad == chosen)) {
                chooseFavourite(studio, slot, pad);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    auto& label = studio.favouriteLabels[static_cast<std::size_t>(slot)];
    fitNextInputWithItsLabel(studio.text(core::MessageKey::ui_favourite));
    // ImGui edits the slot's buffer in place. The size passed counts the terminator: 49 bytes hold
    // at most 48 bytes of text.
    ImGui::InputText(studio.text(core::MessageKey::ui_favourite).c_str(), label.data(),
                     label.size());
    if (ImGui::Button(studio.text(core::MessageKey::ui_assign).c_str())) {
        assignFavourite(studio, slot);
    }
}

void drawCollapsedActions(Studio& studio) {
    ImGui::Separator();
    wrappedText(studio, studio.text(core::MessageKey::ui_collapsed));
    // One copy serves all positions in this frame, so an action chosen below appears in the fields
    // when the next frame takes a new copy.
    const net::ControlState state = studio.context.transport.controlState();
    for (int position = 0; position < kCollapsedPositions; ++position) {
        const std::uint8_t current = state.actions[static_cast<std::size_t>(position)];
        ImGui::PushID(position);
        if (ImGui::BeginCombo("##action", actionName(studio, state, current).c_str())) {
            // The counter is 8 bits wide, so this loop ends only while kLastAction is below 255.
            for (std::uint8_t action = kFirstAction; action <= kLastAction; ++action) {
                ImGui::PushID(action);
                if (ImGui::Selectable(actionName(studio, state, action).c_str(),
                                      action == current)) {
                    chooseCollapsedAction(studio, position, action);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

void drawShortcut(Studio& studio, std::uint8_t action, const net::ControlState& state) {
    ImGui::Separator();
    ImGui::TextUnformatted(actionName(studio, state, action).c_str());
    keyCaptureField(studio, action);
}

// A child region with the window padding and full-width items.
bool beginColumn(const char* id) {
    // The item width is pushed even when the child is not visible, so endColumn must follow
    // whatever this returns.
    const bool open = beginPaddedChild(id);
    ImGui::PushItemWidth(-FLT_MIN);
    return open;
}

void endColumn() {
    ImGui::PopItemWidth();
    ImGui::EndChild();
}

}  // namespace

void drawPhonePage(Studio& studio) {
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("##remote-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        return;
    }
    ImGui::TableNextColumn();
    if (beginColumn("##favourite-controls")) {
        for (int slot = 0; slot < static_cast<int>(kFavouriteSlots); ++slot) {
            ImGui::PushID(slot);
            drawFavourite(studio, slot);
            ImGui::PopID();
        }
        drawCollapsedActions(studio);
    }
    // Outside the if on purpose: ImGui wants EndChild even after a child that reported itself
    // closed.
    endColumn();
    ImGui::TableNextColumn();
    if (beginColumn("##shortcut-controls")) {
        const net::ControlState state = studio.context.transport.controlState();
        for (std::uint8_t action = kFirstAction; action <= kLastAction; ++action) {
            ImGui::PushID(action);
            drawShortcut(studio, action, state);
            ImGui::PopID();
        }
    }
    endColumn();
    ImGui::EndTable();
}

}  // namespace vellantro::ui
