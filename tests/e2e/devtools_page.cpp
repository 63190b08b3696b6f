/*
 * Controls a Chromium page over the DevTools protocol. Attaching polls the profile for the
 * debugging port, asks the browser's HTTP endpoint for the page's WebSocket path and opens that
 * socket; until a socket exists, commands return nothing. Evaluation and screenshots both go
 * through one command routine, which sends hand-built JSON with a fresh id and waits for the reply
 * carrying it. Values are then cut out of the reply as text, without a JSON parser. The network
 * steps are coroutines run one at a time on a shared io_context, each with a time limit.
 */
#include "devtools_page.h"

#include <utility>  // before asio: its awaitable.hpp needs std::exchange

#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fstream>
#include <thread>

#include "support/bounded_io_step.h"
#include "support/wait_until.h"

namespace vellantro::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Bounds a whole step: for a command that is the write, the skipped events and the reply together.
constexpr auto kStepTimeout = std::chrono::seconds(10);

// Makes a JSON string literal of an expression. Quotes and backslashes are escaped, and a newline
// becomes a space because JSON allows no raw newline within a string.
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c == '\n' ? ' ' : c;
    }
    return out + "\"";
}

// The JSON value that follows `"name":` in `json`, as text (objects and arrays left out).
std::optional<std::string> jsonValue(const std::string& json, const std::string& name) {
    // The first occurrence at any depth wins. A string keeps its quotes, so that callers can tell
    // "true" the text from true the boolean.
    const std::string key = "\"" + name + "\":";
    std::size_t at = json.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at += key.size();
    while (at < json.size() && json[at] == ' ') {
        ++at;
    }
    if (at < json.size() && json[at] == '"') {
        std::size_t end = at + 1;
        while (end < json.size() && json[end] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The escapes stay undecoded in the result.
            end += json[end] == '\\' ? 2 : 1;
        }
        return json.substr(at, end + 1 - at);
    }
    // A number or literal ends at the next comma or brace: "value":true}} gives true.
    const std::size_t end = json.find_first_of(",}", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

struct DevToolsPage::Impl {
    asio::io_context io;
    // Null until open() has connected, which is what command() tests.
    std::unique_ptr<websocket::stream<beast::tcp_stream>> socket;
    std::uint16_t port = 0;
    int nextId = 1;

    // Runs `body` on the test thread for at most one step's time.
    template <typename T, typename F>
    std::optional<T> run(F body) {
        // Closing the TCP layer makes a pending operation on the socket end with an error. The
        // null check is for pageSocketPath(), which runs before there is a socket.
        return testing::runBoundedIoStep<T>(io, kStepTimeout, body, [this] {
            if (socket) {
                beast::get_lowest_layer(*socket).close();
            }
        });
    }

    asio::awaitable<std::optional<std::string>> pageSocketPath() {
        beast::tcp_stream stream(io);
        // Failures arrive in ec instead of as exceptions, and each later step is skipped once it
        // is set.
        beast::error_code ec;
        co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                      asio::redirect_error(asio::use_awaitable, ec));
        http::request<http::empty_body> request{http::verb::get, "/json/list", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        if (!ec) {
            co_await http::async_write(stream, request,
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        if (!ec) {
            co_await http::async_read(stream, buffer, response,
                                      asio::redirect_error(asio::use_awaitable, ec));
        }
        const std::string& body = response.body();
        const std::size_t page = body.find("/devtools/page/");
        if (ec || page == std::string::npos) {
            co_return std::nullopt;
        }
        // Takes the first page listed, from the path up to the closing quote: /devtools/page/AB12"
        // gives /devtools/page/AB12.
        co_return body.substr(page, body.find('"', page) - page);
    }

    asio::awaitable<std::optional<bool>> open(std::string path) {
        beast::tcp_stream stream(io);
        beast::error_code ec;
        co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return false;
        }
        socket = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream));
        // A screenshot comes back as one message, and a message over this limit fails the read.
        // Base64 adds a third, so 16 MiB leaves room for a PNG of nearly 12 MiB.
        socket->read_message_max(16 * 1024 * 1024);
        co_await socket->async_handshake("127.0.0.1:" + std::to_string(port), path,
                                         asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    // Sends one command and returns the reply with its id (events in between skipped).
    asio::awaitable<std::optional<std::string>> call(std::string command, int id) {
        beast::error_code ec;
        socket->text(true);
        co_await socket->async_write(asio::buffer(command),
                                     asio::redirect_error(asio::use_awaitable, ec));
        // The trailing comma keeps id 1 from matching the reply to id 12.
        const std::string idField = "\"id\":" + std::to_string(id) + ",";
        while (!ec) {
            beast::flat_buffer buffer;
            co_await socket->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            std::string message = beast::buffers_to_string(buffer.data());
            if (!ec && message.find(idField) != std::string::npos) {
                co_return message;
            }
        }
        co_return std::nullopt;
    }
};

// Constructor and destructor stand below Impl because unique_ptr needs the complete type to delete
// it.
DevToolsPage::DevToolsPage() : impl_(std::make_unique<Impl>()) {}
DevToolsPage::~DevToolsPage() = default;

bool DevToolsPage::attach(const std::filesystem::path& profile, std::chrono::milliseconds timeout) {
    const auto file = profile / "DevToolsActivePort";
    std::optional<std::string> path;
    const bool found = testing::waitUntil(
        [&] {
            std::ifstream in(file);
            int port = 0;
            // Chromium writes this file, port first, once it listens. A missing or still empty
            // file just means another try, as does a page list without a page.
            if (!(in >> port) || port <= 0) {
                return false;
            }
            impl_->port = static_cast<std::uint16_t>(port);
            path = impl_->run<std::string>([this] { return impl_->pageSocketPath(); });
            return path.has_value();
        },
        timeout);
    // The path is dereferenced only when the wait succeeded. A step that yields no result counts
    // as a failed attach.
    return found && impl_->run<bool>([&] { return impl_->open(*path); }).value_or(false);
}

std::optional<std::string> DevToolsPage::command(const std::string& method,
                                                 const std::string& params) {
    if (!impl_->socket) {
        return std::nullopt;
    }
    const int id = impl_->nextId++;
    // The method and params go in unescaped, so params must already be valid JSON.
    const std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                             "\",\"params\":" + params + "}";
    return impl_->run<std::string>([&] { return impl_->call(text, id); });
}

std::optional<std::string> DevToolsPage::evaluate(const std::string& expression) {
    // With returnByValue the reply holds the result itself. An undefined result has no value field
    // and comes back as nullopt, so an expression run for its effect can end in ", true" to show
    // that it ran.
    const std::optional<std::string> reply =
        command("Runtime.evaluate",
                "{\"expression\":" + jsonQuoted(expression) + ",\"returnByValue\":true}");
    if (!reply) {
        return std::nullopt;
    }
    return jsonValue(*reply, "value");
}

bool DevToolsPage::screenshot(int width, int height, const std::filesystem::path& png) {
    // The size is in CSS pixels and the scale factor doubles it: 390 by 400 gives an image of 780
    // by 800. The override stays in force afterwards.
    if (!command("Emulation.setDeviceMetricsOverride",
                 "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                     ",\"deviceScaleFactor\":2,\"mobile\":true}")) {
        return false;
    }
    const std::optional<std::string> reply =
        command("Page.captureScreenshot", "{\"format\":\"png\"}");
    const std::optional<std::string> data = reply ? jsonValue(*reply, "data") : std::nullopt;
    if (!data || data->size() < 2) {
        return false;
    }
    // Base64 between the quotes; its padding makes the decoded length a little long.
    const std::string base64 = data->substr(1, data->size() - 2);
    // Every four base64 characters decode to three bytes, padding included.
    std::string bytes(base64.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<int>(base64.size()));
    if (decoded < 0) {
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off 2
    // leaves the one real byte to write.
    const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
    std::ofstream(png, std::ios::binary).write(bytes.data(), decoded - static_cast<long>(padding));
    return true;
}

std::optional<std::string> DevToolsPage::evaluateText(const std::string& expression) {
    std::optional<std::string> value = evaluate(expression);
    // Only a string result starts with a quote, so numbers, booleans and null give nullopt here.
    // The outer quotes are dropped and any escapes inside stay as they came.
    if (!value || value->size() < 2 || value->front() != '"') {
        return std::nullopt;
    }
    return value->substr(1, value->size() - 2);
}

}  // namespace vellantro::e2e
