// DrawSnapshot: every list's vertices, indices and commands laid end to end, compared
// with the previous frame's bytes.
#include "ui/draw_snapshot.h"

#include <cstring>

#include "imgui.h"

namespace vellantro::ui {
namespace {

template <typename T>
void append(std::vector<std::byte>& out, const T* items, std::size_t count) {
    const std::size_t bytes = sizeof(T) * count;
    const std::size_t at = out.size();
    out.resize(at + bytes);
    if (bytes > 0) {
        std::memcpy(out.data() + at, items, bytes);
    }
}

// The fields of a command that decide what it draws (not its callback pointers),
// without padding bytes, which would hold anything.
struct CommandKey {
    ImVec4 clipRect;
    ImTextureID texture;
    unsigned int vertexOffset;
    unsigned int indexOffset;
    unsigned int elementCount;
    unsigned int unused;
};
static_assert(sizeof(CommandKey) == sizeof(ImVec4) + sizeof(ImTextureID) + 4 * sizeof(unsigned),
              "a command key has no padding");

}  // namespace

bool DrawSnapshot::changed(const ImDrawData* data) {
    if (data == nullptr || !data->Valid) {
        kept_.clear();
        return true;
    }
    scratch_.clear();
    const ImVec2 frame[] = {data->DisplayPos, data->DisplaySize, data->FramebufferScale};
    append(scratch_, frame, 3);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList& list = *data->CmdLists[i];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const CommandKey key{cmd.ClipRect,  cmd.TextureId, cmd.VtxOffset,
                                 cmd.IdxOffset, cmd.ElemCount, 0};
            append(scratch_, &key, 1);
        }
        append(scratch_, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size));
        append(scratch_, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
    }
    const bool differs = scratch_.size() != kept_.size() ||
                         std::memcmp(scratch_.data(), kept_.data(), kept_.size()) != 0;
    if (differs) {
        kept_.swap(scratch_);
    }
    return differs;
}

}  // namespace vellantro::ui
