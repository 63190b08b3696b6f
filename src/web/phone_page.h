// The phone page the browser phone loads: one self-contained HTML document (script,
// style and the audio worklet inside it), so nothing is fetched from anywhere else.
#pragma once

#include <string_view>

namespace vellantro::web {

std::string_view phonePageHtml();

// The Content-Security-Policy the page is served with: its own inline script and
// style, the worklet from a blob, the WebSocket to this host, nothing else.
std::string_view phonePagePolicy();

}  // namespace vellantro::web
