/*
 * Runs the browser phone's server as coroutines on one thread. `listen` spawns `serve` for each
 * accepted connection. `serve` tells TLS from plain HTTP by the first bytes, then redirects,
 * answers page requests, or hands an upgrade on "/ws" to `runSocket`, which admits the browser,
 * takes the session slot and feeds audio and actions to the transport while `pushState` writes
 * back beside it. What other threads also read or set in `Impl` sits behind its mutex; the socket
 * list and connection count have no lock and belong to the server thread. `start` builds a whole
 * `Impl` before storing it, and `stop` joins the thread before destroying it, so a new port or
 * certificate takes effect through a stop and a start.
 */
#include "web/web_server.h"

#include <qrencode.h>

#include <utility>  // before asio: its awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <thread>

#include "platform/socket.h"
#include "platform/thread_name.h"
#include "web/browser_audio_frame.h"
#include "web/browser_message.h"
#include "web/phone_page.h"

namespace vellantro::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

using SecureStream = beast::ssl_stream<beast::tcp_stream>;
using Socket = websocket::stream<SecureStream>;

// One admitted browser's socket. The state pusher is the only writer once the stream
// runs, so replies to actions also come from there.
struct SocketShared {
    Socket socket;
    // Both the push period and a signal: cancelling it ends the pusher's wait early. It is built
    // from the socket's executor, so it must stay declared after the socket.
    asio::steady_timer wake;
    // Set when `runSocket` ends; `pushState` tests it before each round.
    bool closed = false;
    explicit SocketShared(SecureStream&& stream)
        : socket(std::move(stream)), wake(socket.get_executor()) {}
};

}  // namespace

// Lives from one successful `start` to the next `stop`, so the counters and the streaming mark
// begin afresh with each run.
struct WebServer::Impl {
    // Declared before the context: destroying the context destroys the suspended
    // connections, whose clean-up still reads and changes these.
    WebServer& server;
    mutable std::mutex mutex;
    WebServerCounters counters;
    std::string streamingKeyHash;  // the browser holding the session slot, or empty
    // A copy of the server's own `hook_`, which outlasts restarts; `start` and `setChangeHook`
    // keep the two in step.
    void (*hook)(void*) = nullptr;
    void* hookData = nullptr;
    // `listen` adds one before it spawns `serve`, and the guard in `serve` takes it off.
    int connections = 0;  // server thread only
    // The admitted sockets by key hash, so forgetting a browser ends its session.
    // Server thread only.
    std::vector<std::pair<std::string, std::weak_ptr<SocketShared>>> admitted;
    ssl::context tls{ssl::context::tls_server};

    // The hint of 1 matches the single thread that calls `run`. Handlers therefore never overlap,
    // which is why the coroutines need no strands.
    asio::io_context io{1};
    // Declared after the context because it must be destroyed before it.
    tcp::acceptor acceptor{io};
    std::thread thread;

    explicit Impl(WebServer& owner) : server(owner) {}

    // `change` runs with the mutex held, so it must not call anything that locks it again, such as
    // `changed` or `WebServer::counters`.
    template <typename F>
    void count(F change) {
        std::lock_guard lock(mutex);
        change(counters);
    }
    // Copies the hook and its data as a pair under the lock, then calls with the lock released, so
    // the hook may call `counters` or `knownBrowsers`, which take the same mutex.
    void changed() {
        void (*h)(void*) = nullptr;
        void* d = nullptr;
        {
            std::lock_guard lock(mutex);
            h = hook;
            d = hookData;
        }
        if (h != nullptr) {
            h(d);
        }
    }
};

namespace {

// After this many answers the TLS connection is shut down and the browser has to connect again.
constexpr int kMaxRequestsPerConnection = 32;
// The state is polled, so a change made elsewhere than on this socket can take about this long to
// reach the page.
constexpr auto kStatePushPeriod = std::chrono::milliseconds(200);

// The identity a browser takes in the session slot: its key hash laid out as a
// random-kind UUID, as the native phones send.
std::string browserIdentity(const std::string& keyHash) {
    // The first 32 hex digits of the hash give the 128 bits of a UUID. The same key gives the same
    // identity each time.
    std::string id = keyHash.substr(0, 32);
    id[12] = '4';
    // Picks one of the four variant digits from the character code: '7' gives 7 & 3 = 3, so 'b';
    // 'a' gives 49 & 3 = 1, so '9'. The input need not map to its own numeric value, just to a
    // legal digit.
    id[16] = "89ab"[(id[16] - '0') & 3];
    // These are positions in the finished text, so they must go in ascending order, each counting
    // the dashes already put in. The result is 8-4-4-4-12, with the digits set above leading the
    // third and fourth groups.
    for (std::size_t at : {8, 13, 18, 23}) {
        id.insert(at, "-");
    }
    return id;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and fall
    // into the control character branch. As it is they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* const hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Gives, for example, state {"muted":false,"effects":true,"favourites":["A","B"]}. Equal states
// must give equal text, since `pushState` compares the text to find changes.
std::string stateMessage(const net::ControlState& state) {
    std::string text = "state {\"muted\":";
    text += state.muted ? "true" : "false";
    text += ",\"effects\":";
    text += state.effectsOn ? "true" : "false";
    text += ",\"favourites\":[";
    for (std::size_t i = 0; i < state.labels.size(); ++i) {
        text += (i == 0 ? "" : ",") + jsonString(state.labels[i]);
    }
    return text + "]}";
}

template <typename Body>
void commonHeaders(http::response<Body>& response) {
    response.set(http::field::server, "Vellantro");
    // Without this a browser could keep the permanent redirect and follow it after the port has
    // changed.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
}

// Plain HTTP: one request read (bounded), answered with a redirect to HTTPS.
awaitable<void> redirectPlain(WebServer::Impl& impl, beast::tcp_stream& stream,
                              beast::flat_buffer& buffer, const WebServerLimits& limits) {
    // The buffer already holds the bytes read while looking for TLS, so parsing goes on from
    // there. The deadline `serve` set is still running and covers detection, this read and the
    // write together.
    beast::error_code ec;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    http::response<http::empty_body> response{http::status::moved_permanently, 11};
    commonHeaders(response);
    // Built from the server's own address and port, not from the request's Host header, and it
    // leads to "/" whatever path was asked for.
    response.set(http::field::location, "https://" + ipv4Text(impl.server.boundAddressForLinks()) +
                                            ":" + std::to_string(impl.server.boundPort()) + "/");
    response.keep_alive(false);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    impl.count([](WebServerCounters& c) { ++c.redirects; });
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Holds the session slot and the socket's entry among the admitted ones until the
// socket ends.
struct SessionGuard {
    net::Transport& transport;
    WebServer::Impl& impl;
    const std::string keyHash;
    // Compared by address, never dereferenced.
    const SocketShared* socket;
    // Zero until the transport grants the slot, and it stays zero for a browser turned away as
    // busy.
    std::uint64_t id = 0;
    ~SessionGuard() {
        // Matches the socket rather than the key hash, so another socket of the same browser keeps
        // its entry. Expired entries are swept out on the way.
        std::erase_if(impl.admitted, [this](const auto& entry) {
            return entry.second.expired() || entry.second.lock().get() == socket;
        });
        // A socket that never got the slot must not clear the mark of the browser that holds it.
        // The slot is freed before the hook runs, and the lock ends first because `changed` takes
        // the same mutex. When `stop` destroys suspended connections, all this runs on the thread
        // that called `stop`.
        if (id != 0) {
            transport.closeBrowserSession(id);
            {
                std::lock_guard lock(impl.mutex);
                impl.streamingKeyHash.clear();
            }
            impl.changed();
        }
    }
};

// Holds its own share of the socket, which therefore outlives `runSocket` until this coroutine has
// finished. The first round sends at once, as `last` starts empty; later rounds send when the text
// differs.
awaitable<void> pushState(std::shared_ptr<SocketShared> shared, net::Transport& transport) {
    std::string last;
    beast::error_code ec;
    while (!shared->closed) {
        // A named local because the write refers to its bytes across the suspension.
        const std::string message = stateMessage(transport.controlState());
        if (message != last) {
            shared->socket.text(true);
            co_await shared->socket.async_write(asio::buffer(message),
                                                asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            last = message;
        }
        shared->wake.expires_after(kStatePushPeriod);
        // A cancelled wait is not an error here: the loop goes round, tests `closed` and reads the
        // state again.
        co_await shared->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

// Used before `pushState` starts, since a WebSocket stream takes one write at a time. The caller's
// string must live until the write ends. False means the socket failed.
awaitable<bool> writeText(Socket& socket, const std::string& text) {
    beast::error_code ec;
    socket.text(true);
    co_await socket.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Beast allows a close beside a pending read and a pending write, so the read loop may call this
// while the pusher is writing. Errors are dropped, as the socket is ending anyway.
awaitable<void> closeSocket(Socket& socket, websocket::close_code code) {
    beast::error_code ec;
    co_await socket.async_close(code, asio::redirect_error(asio::use_awaitable, ec));
}

// Takes the browser from upgrade through admission and the session slot to the read loop.
// Whichever way it leaves, its locals unwind in reverse: the pusher is stopped, the session is
// ended, then this share of the socket is dropped. That makes their order of declaration part of
// the logic.
awaitable<void> runSocket(WebServer::Impl& impl, SecureStream&& stream,
                          http::request<http::empty_body> request, std::uint32_t peerAddress,
                          std::uint16_t peerPort) {
    WebServer& server = impl.server;
    const WebServerLimits& limits = server.limits();
    auto shared = std::make_shared<SocketShared>(std::move(stream));
    Socket& socket = shared->socket;
    // Turns off the step deadline left by `serve`. The WebSocket stream keeps its own timeouts,
    // and the old deadline would cut a running session.
    beast::get_lowest_layer(socket).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = std::chrono::milliseconds(limits.stepTimeoutMs);
    timeout.idle_timeout = std::chrono::milliseconds(limits.idleTimeoutMs);
    timeout.keep_alive_pings = true;
    socket.set_option(timeout);
    // A longer message makes the read fail, which ends the connection.
    socket.read_message_max(limits.maxMessageBytes);
    socket.auto_fragment(false);

    beast::error_code ec;
    // Takes the request `serve` has already read; there is no second one on the wire to wait for.
    co_await socket.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }

    // The first message proves who the browser is: "token <hex> <label>" or
    // "key <hex> <label>", within one step's time.
    beast::flat_buffer buffer(limits.maxMessageBytes);
    // The idle timeout cannot do this job: pings keep a connected but silent browser alive.
    // Cancelling the stream makes the read below end with an error.
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(std::chrono::milliseconds(limits.stepTimeoutMs));
    deadline.async_wait([&socket](beast::error_code waitError) {
        if (!waitError) {
            beast::get_lowest_layer(socket).cancel();
        }
    });
    co_await socket.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    deadline.cancel();
    // A binary first message ends the connection without a reply and is not counted as a refusal.
    if (ec || !socket.got_text()) {
        co_return;
    }
    const BrowserHello hello = parseBrowserHello(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    const std::string& secret = hello.secret;

    BrowserPairing& pairing = server.pairing();
    // Filled when a token is admitted and empty for a browser that came with its key. The choices
    // below between new key and secret, and between the two welcome texts, rest on that.
    std::string newKey;
    // Stays so when the hello holds neither kind of proof, which leads to the refusal below.
    BrowserAdmission admission = BrowserAdmission::Malformed;
    if (hello.proof == BrowserProof::Token) {
        admission = pairing.admitToken(secret, hello.label, BrowserPairing::Clock::now(), newKey);
        impl.changed();  // the code on screen is used up either way once it matched
    } else if (hello.proof == BrowserProof::Key) {
        admission = pairing.admitKey(secret, hello.label);
    }
    if (admission != BrowserAdmission::Admitted) {
        impl.count([](WebServerCounters& c) { ++c.refusals; });
        server.logger().write(core::LogLevel::Warning, std::string("browser phone refused: ") +
                                                           browserAdmissionName(admission));
        const std::string refused = "refused";
        if (co_await writeText(socket, refused)) {
            co_await closeSocket(socket, websocket::close_code::policy_error);
        }
        co_return;
    }
    // No wait between the admission and this entry, so a browser forgotten meanwhile is
    // found here by the close the studio posts after it.
    SessionGuard session{server.transport(), impl, sha256Hex(newKey.empty() ? secret : newKey),
                         shared.get()};
    impl.admitted.emplace_back(session.keyHash, shared);
    // The transport has one slot; an id of 0 means it was not granted and the browser is told
    // "busy".
    session.id = server.transport().openBrowserSession(browserIdentity(session.keyHash),
                                                       peerAddress, peerPort);
    if (session.id == 0) {
        impl.count([](WebServerCounters& c) { ++c.busy; });
        if (!newKey.empty()) {
            // Its key is never handed over: a browser kept for it could never come back.
            pairing.forget(session.keyHash);
            impl.changed();
        }
        const std::string busy = "busy";
        if (co_await writeText(socket, busy)) {
            co_await closeSocket(socket, websocket::close_code::try_again_later);
        }
        co_return;
    }
    impl.count([](WebServerCounters& c) { ++c.admissions; });
    {
        std::lock_guard lock(impl.mutex);
        impl.streamingKeyHash = session.keyHash;
    }
    server.logger().write(core::LogLevel::Info, "browser phone connected");
    impl.changed();
    // Named, not a temporary inside co_await: GCC 12 destroys those twice.
    const std::string welcome = newKey.empty() ? std::string("ok") : "key " + newKey;
    // Must be sent before the pusher starts: the welcome is then the first message the page gets,
    // and two writes never overlap.
    if (!co_await writeText(socket, welcome)) {
        co_return;
    }

    asio::co_spawn(socket.get_executor(), pushState(shared, server.transport()), asio::detached);
    // Declared after `session`, so it runs first on the way out. The cancel ends the pusher's wait
    // at once instead of after the rest of its period.
    struct StopPush {
        SocketShared& shared;
        ~StopPush() {
            shared.closed = true;
            shared.wake.cancel();
        }
    } stopPush{*shared};

    // Kept outside the loop and filled again by each parse.
    BrowserAudioFrame frame;
    int badInARow = 0;
    for (;;) {
        co_await socket.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        // The flat buffer holds the message in one contiguous piece. The pointer is good until the
        // `consume` at the end of the round.
        const auto data = buffer.data();
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        bool good = false;
        // Binary messages are audio and text messages are actions. The && keeps a frame that does
        // not parse away from the transport, and a frame counts as good when the transport admits
        // it too.
        if (socket.got_binary()) {
            good = parseBrowserAudioFrame(bytes, data.size(), frame) == BrowserFrameParse::Ok &&
                   net::admitsAudio(server.transport().browserAudio(
                       session.id, frame.header, frame.samples.data(), frame.samples.size()));
            impl.count(
                [good](WebServerCounters& c) { ++(good ? c.framesAccepted : c.framesRejected); });
        } else {
            const std::optional<std::uint8_t> action =
                parseBrowserAction(beast::buffers_to_string(data));
            // A bad action adds to the same run as bad audio but not to the frame counters. The
            // pusher is woken either way; if nothing changed it finds the same text and sends
            // nothing.
            good = action && server.transport().applyAction(*action);
            shared->wake.cancel();  // the new state goes out now
        }
        buffer.consume(buffer.size());
        // One good message clears the run. With the default limit of 50, 49 bad ones and a good
        // one go back to 0, while 50 in a row, half a second of 10 ms frames, close the socket.
        badInARow = good ? 0 : badInARow + 1;
        if (badInARow >= limits.maxBadFrames) {
            co_await closeSocket(socket, websocket::close_code::policy_error);
            break;
        }
    }
    server.logger().write(core::LogLevel::Info, "browser phone disconnected");
}

awaitable<void> serve(WebServer::Impl& impl, tcp::socket socket) {
    WebServer& server = impl.server;
    const WebServerLimits& limits = server.limits();
    // Takes off the one `listen` added, on every way out, including when `stop` destroys the
    // suspended coroutine.
    struct Count {
        int& connections;
        ~Count() { --connections; }
    } count{impl.connections};
    beast::error_code ec;
    // Read before the socket is moved into the stream; `runSocket` needs it later.
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
        co_return;
    }
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer(limits.maxHeaderBytes);
    const auto step = std::chrono::milliseconds(limits.stepTimeoutMs);
    // One deadline for both the TLS detection and the handshake; it is not renewed in between.
    stream.expires_after(step);
    // Leaves the bytes it read in the buffer, so both branches must go on from that buffer rather
    // than from the socket alone.
    const bool tls = co_await beast::async_detect_ssl(
        stream, buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    if (!tls) {
        co_await redirectPlain(impl, stream, buffer, limits);
        co_return;
    }
    SecureStream secure(std::move(stream), impl.tls);
    const std::size_t used = co_await secure.async_handshake(
        ssl::stream_base::server, buffer.data(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    // Drops the handshake bytes the TLS layer took. Left in, they would be parsed as the start of
    // the first request.
    buffer.consume(used);

    for (int requests = 0; requests < kMaxRequestsPerConnection; ++requests) {
        // A Beast parser handles one message, hence a new one each round. With an empty body type
        // and a limit of 0, a request that carries a body fails to read.
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
        parser.body_limit(0);
        // Renewed for each round, so it also bounds how long a kept-alive connection may sit idle.
        beast::get_lowest_layer(secure).expires_after(step);
        co_await http::async_read(secure, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        http::request<http::empty_body> request = parser.release();
        // A request for "/ws" without the upgrade headers falls through to the 404 below.
        if (request.target() == "/ws" && websocket::is_upgrade(request)) {
            // Only the page this server served may open the socket.
            const std::string origin(request[http::field::origin]);
            const std::string host(request[http::field::host]);
            // The comparison is by exact text and includes the port in Host. A request without an
            // Origin header goes on to the proof in `runSocket`; a mismatch ends the connection
            // without an HTTP answer.
            if (!origin.empty() && origin != "https://" + host) {
                break;
            }
            co_await runSocket(impl, std::move(secure), std::move(request),
                               peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0,
                               peer.port());
            // Returns instead of breaking out: the stream has been moved away, and the shutdown
            // after the loop would act on an empty one.
            co_return;
        }
        // Browsers keep the fragment to themselves, so the pairing link normally arrives as "/".
        const bool page = request.target() == "/" || request.target().starts_with("/#") ||
                          request.target().starts_with("/?");
        http::response<http::string_body> response;
        response.version(request.version());
        commonHeaders(response);
        // Tested before the path, so a POST to an unknown path gets 405 and not 404.
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response.result(http::status::method_not_allowed);
            response.set(http::field::allow, "GET, HEAD");
        } else if (!page) {
            response.result(http::status::not_found);
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = "Not found\n";
        } else {
            response.result(http::status::ok);
            response.set(http::field::content_type, "text/html; charset=utf-8");
            response.set("Content-Security-Policy", std::string(phonePagePolicy()));
            response.set("Strict-Transport-Security", "max-age=31536000");
            if (request.method() == http::verb::get) {
                response.body() = std::string(phonePageHtml());
            }
            impl.count([](WebServerCounters& c) { ++c.pagesServed; });
        }
        response.keep_alive(request.keep_alive());
        // Sets Content-Length from the body, so it must come after the body is filled. On a
        // kept-alive connection that length tells the client where the answer ends.
        response.prepare_payload();
        co_await http::async_write(secure, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !request.keep_alive()) {
            break;
        }
    }
    // A new deadline, so that a peer which never answers the TLS close cannot hold the connection
    // slot.
    beast::get_lowest_layer(secure).expires_after(step);
    co_await secure.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

awaitable<void> listen(WebServer::Impl& impl) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket =
            co_await impl.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // A closed acceptor ends the loop; other accept errors cost that one connection and the
        // loop goes on.
        if (ec == asio::error::operation_aborted || !impl.acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            continue;
        }
        // Closed without a byte sent. Accepting goes on, so room is found again as soon as a
        // connection ends.
        if (impl.connections >= impl.server.limits().maxConnections) {
            impl.count([](WebServerCounters& c) { ++c.connectionsRefused; });
            socket.close(ec);
            continue;
        }
        ++impl.connections;
        impl.count([](WebServerCounters& c) { ++c.connectionsAccepted; });
        asio::co_spawn(impl.io, serve(impl, std::move(socket)), asio::detached);
    }
}

}  // namespace

const char* webStartName(WebStart result) {
    switch (result) {
        case WebStart::Started:
            return "Started";
        case WebStart::AlreadyRunning:
            return "AlreadyRunning";
        case WebStart::BadCertificate:
            return "BadCertificate";
        case WebStart::BindFailed:
            return "BindFailed";
    }
    // Reached by a value outside the enum.
    return "Unknown";
}

std::string ipv4Text(std::uint32_t address) {
    // Works from the top byte down: 0x7F000001 gives 127, 0, 0 and 1.
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

WebServer::WebServer(net::Transport& transport, BrowserPairing& pairing,
                     HostCertificate certificate, core::Logger& logger, WebServerLimits limits)
    : transport_(transport),
      pairing_(pairing),
      logger_(logger),
      limits_(limits),
      certificate_(std::move(certificate)) {}

WebServer::~WebServer() {
    // The connections use this object's members by reference, so the thread has to be gone before
    // they are destroyed.
    stop();
}

// Works on a local `Impl` and stores it at the end, so a failed start leaves the server stopped
// and its socket closed.
WebStart WebServer::start(std::uint32_t bindAddress, std::uint16_t port) {
    if (impl_) {
        return WebStart::AlreadyRunning;
    }
    auto impl = std::make_unique<Impl>(*this);
    beast::error_code ec;
    impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    {
        // `fingerprint` and `renewCertificate` use the certificate under the same lock.
        std::lock_guard lock(certificateMutex_);
        impl->tls.use_certificate_chain(asio::buffer(certificate_.certificatePem), ec);
        if (!ec) {
            impl->tls.use_private_key(asio::buffer(certificate_.privateKeyPem), ssl::context::pem,
                                      ec);
        }
    }
    if (ec) {
        return WebStart::BadCertificate;
    }
    const tcp::endpoint endpoint(asio::ip::address_v4(bindAddress), port);
    // Opened as a separate step because the rebind rule has to be set between open and bind. Each
    // later step is skipped once `ec` is set, so the log gets the first failure.
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // The platform's rule for rebinding over old connections: SO_REUSEADDR on Linux,
        // nothing on Windows (where it would let another program take the port).
        platform::allowQuickRebind(
            static_cast<platform::SocketHandle>(impl->acceptor.native_handle()));
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(limits_.maxConnections, ec);
    }
    if (ec) {
        logger_.write(core::LogLevel::Warning,
                      "browser phone server: port " + std::to_string(port) + " " + ec.message());
        return WebStart::BindFailed;
    }
    // Set before the thread starts, since the connections read the address for their redirects.
    bindAddress_ = bindAddress;
    requestedPort_ = port;
    // Asks the socket, because with port 0 the system picks the number. A value other than 0 here
    // is what `running` goes by.
    boundPort_ = impl->acceptor.local_endpoint(ec).port();
    {
        std::lock_guard lock(hookMutex_);
        impl->hook = hook_;
        impl->hookData = hookData_;
    }
    // Queued before the thread starts: `run` returns at once when the context has no work.
    asio::co_spawn(impl->io, listen(*impl), asio::detached);
    // Moving the unique_ptr below leaves the object where it is, so this pointer holds until
    // `stop` has joined the thread.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        platform::setCurrentThreadName("web");
        raw->io.run();
    });
    impl_ = std::move(impl);
    logger_.write(core::LogLevel::Info,
                  "browser phone server on port " + std::to_string(boundPort_.load()));
    return WebStart::Started;
}

// Must not be called on the server thread, so not from a change hook running there: a thread
// cannot join itself.
void WebServer::stop() {
    if (!impl_) {
        return;
    }
    asio::post(impl_->io, [raw = impl_.get()] {
        beast::error_code ec;
        raw->acceptor.close(ec);
    });
    // Makes `run` return without waiting for open connections. If the posted close has not run by
    // then, the acceptor is closed when `Impl` is destroyed.
    impl_->io.stop();
    impl_->thread.join();
    // Destroying the context destroys the pending connections, which end their sessions.
    impl_.reset();
    boundPort_ = 0;
}

// Takes `hookMutex_` first and the `Impl` mutex inside it; other code that needs both must keep
// that order.
void WebServer::setChangeHook(void (*hook)(void*), void* data) {
    std::lock_guard lock(hookMutex_);
    hook_ = hook;
    hookData_ = data;
    if (impl_) {
        std::lock_guard implLock(impl_->mutex);
        impl_->hook = hook;
        impl_->hookData = data;
    }
}

std::uint16_t WebServer::boundPort() const {
    return boundPort_;
}

WebServerCounters WebServer::counters() const {
    // Without a running server there is nothing to read, so all counts are zero.
    if (!impl_) {
        return {};
    }
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

bool WebServer::running() const {
    return boundPort_ != 0;
}

// The real port while running, otherwise the one last asked for.
std::uint16_t WebServer::port() const {
    return running() ? boundPort_.load() : requestedPort_;
}

std::string WebServer::fingerprint() const {
    std::lock_guard lock(certificateMutex_);
    return certificate_.fingerprint;
}

void WebServer::setCertificateMaker(CertificateMaker maker) {
    certificateMaker_ = std::move(maker);
}

bool WebServer::renewCertificate() {
    // Made aside first, so a failure leaves the old certificate and the running server as they
    // were.
    HostCertificate made;
    if (!certificateMaker_ || !certificateMaker_(made)) {
        logger_.write(core::LogLevel::Warning, "browser phone certificate: not renewed");
        return false;
    }
    {
        std::lock_guard lock(certificateMutex_);
        // The running TLS context keeps the pair loaded at `start`, so the new one is served after
        // the restart below.
        certificate_ = std::move(made);
    }
    logger_.write(core::LogLevel::Info, "browser phone certificate: renewed");
    if (!impl_) {
        return true;
    }
    // The same port, so the link the phones know stays right.
    const std::uint16_t port = boundPort_;
    // `start` overwrites this with the bound port. If 0 was requested and 50123 was bound, putting
    // 0 back lets a later `apply(true, 0)` see that nothing changed.
    const std::uint16_t requested = requestedPort_;
    // Sets `boundPort_` to 0, which is why the port was copied beforehand. If the port cannot be
    // bound again, the server stays stopped and the result is false.
    stop();
    const bool started = start(bindAddress_, port) == WebStart::Started;
    requestedPort_ = requested;
    return started;
}

std::vector<net::KnownBrowserPhone> WebServer::knownBrowsers() const {
    // Copied under the lock and compared afterwards, so the mutex is not held while the pairing is
    // asked for its list.
    std::string streaming;
    if (impl_) {
        std::lock_guard lock(impl_->mutex);
        streaming = impl_->streamingKeyHash;
    }
    std::vector<net::KnownBrowserPhone> list;
    for (const KnownBrowser& browser : pairing_.knownBrowsers()) {
        list.push_back({browser.keyHash, browser.label, browser.lastSeen,
                        !streaming.empty() && browser.keyHash == streaming});
    }
    return list;
}

bool WebServer::forgetBrowser(const std::string& id) {
    // Forgotten before its sockets are closed, so a browser that reconnects at once no longer
    // finds its key known.
    const bool forgotten = pairing_.forget(id);
    if (forgotten && impl_) {
        // Its sockets close on the server thread; the session ends with them.
        asio::post(impl_->io, [raw = impl_.get(), id] {
            for (const auto& [keyHash, weak] : raw->admitted) {
                if (const auto shared = weak.lock(); shared && keyHash == id) {
                    beast::error_code ec;
                    // The pending read fails, `runSocket` leaves its loop, and its guard ends the
                    // session and removes the entry. That happens in a later handler, so the list
                    // does not change under this loop.
                    beast::get_lowest_layer(shared->socket).socket().close(ec);
                }
            }
        });
    }
    return forgotten;
}

net::BrowserPairingCode WebServer::pairingCode() {
    net::BrowserPairingCode code;
    // With no port bound there is no link to give, so the code comes back empty.
    if (!running()) {
        return code;
    }
    BrowserPairing::Clock::duration remaining{};
    const std::string token = pairing_.currentToken(BrowserPairing::Clock::now(), remaining);
    // The token sits in the fragment, which browsers do not send in a request; the page's script
    // passes it on over the WebSocket.
    code.link = "https://" + ipv4Text(bindAddress_) + ":" + std::to_string(boundPort_.load()) +
                "/#t=" + token;
    code.expiresInSeconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    // Version 0 lets the library pick the smallest size that fits. The last argument keeps upper
    // and lower case apart. On failure the link is still returned, without a picture.
    QRcode* qr = QRcode_encodeString(code.link.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (qr != nullptr) {
        code.size = qr->width;
        code.dark.resize(static_cast<std::size_t>(qr->width) * qr->width);
        for (std::size_t i = 0; i < code.dark.size(); ++i) {
            // One byte per module, row by row; the lowest bit says dark, and the others are the
            // library's own marks.
            code.dark[i] = qr->data[i] & 1;
        }
        QRcode_free(qr);
    }
    return code;
}

void WebServer::renewPairingCode() {
    pairing_.renewToken();
}

// True means the server is now as asked. Disabling cannot fail, and asking again for the port in
// use leaves running sessions alone.
bool WebServer::apply(bool enabled, std::uint16_t port) {
    if (!enabled) {
        stop();
        return true;
    }
    if (impl_ && port == requestedPort_) {
        return true;
    }
    stop();
    // Set before the attempt because `start` stores it on success alone; after a failed bind
    // `port` still reports what was asked for.
    requestedPort_ = port;
    return start(bindAddress_, port) == WebStart::Started;
}

}  // namespace vellantro::web
