#include "web_test_client.h"

#include "support/bounded_io_step.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vellantro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

class WebTestClient::Impl {
  public:
    explicit Impl(std::uint16_t port) : port_(port) {
        tls_.set_verify_mode(asio::ssl::verify_none);
    }

    std::optional<HttpReply> get(const std::string& target, const std::string& extraHeader) {
        // The coroutine reads its captures through the lambda object, so that object must outlive
        // the coroutine. The strings are captured by value, which leaves no reference to the
        // caller's arguments.
        return run<HttpReply>(
            [this, target, extraHeader]() -> asio::awaitable<std::optional<HttpReply>> {
                beast::ssl_stream<beast::tcp_stream> stream(co_await connect(), tls_);
                beast::error_code ec;
                // redirect_error puts a failure into ec instead of throwing from co_await, so a
                // failed TLS handshake becomes nullopt.
                co_await stream.async_handshake(asio::ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    co_return std::nullopt;
                }
                co_return co_await exchange(stream, target, extraHeader);
            });
    }

    std::optional<HttpReply> getPlain(const std::string& target) {
        return run<HttpReply>([this, target]() -> asio::awaitable<std::optional<HttpReply>> {
            beast::tcp_stream stream(co_await connect());
            co_return co_await exchange(stream, target, {});
        });
    }

    bool openSocket(const std::string& origin) {
        return run<bool>([this, origin]() -> asio::awaitable<std::optional<bool>> {
                   // Assigning here destroys an earlier WebSocket, if there was one. The new
                   // object stays in socket_ even when a handshake below fails, until close() or
                   // the next openSocket.
                   socket_ = std::make_unique<Socket>(co_await connect(), tls_);
                   beast::error_code ec;
                   co_await socket_->next_layer().async_handshake(
                       asio::ssl::stream_base::client,
                       asio::redirect_error(asio::use_awaitable, ec));
                   if (ec) {
                       co_return false;
                   }
                   const std::string host = "127.0.0.1:" + std::to_string(port_);
                   const std::string from = origin.empty() ? "https://" + host : origin;
                   // The decorator edits the upgrade request while it is being built, so it must
                   // be installed before the WebSocket handshake starts.
                   socket_->set_option(
                       websocket::stream_base::decorator([from](websocket::request_type& request) {
                           request.set(http::field::origin, from);
                       }));
                   co_await socket_->async_handshake(host, "/ws",
                                                     asio::redirect_error(asio::use_awaitable, ec));
                   co_return !ec;
               })
            .value_or(false);
    }

    bool send(const std::string& bytes, bool binary) {
        return run<bool>([this, bytes, binary]() -> asio::awaitable<std::optional<bool>> {
                   beast::error_code ec;
                   // The stream keeps the text or binary choice from one message to the next, so
                   // it is set before each write. socket_ must already exist.
                   socket_->binary(binary);
                   co_await socket_->async_write(asio::buffer(bytes),
                                                 asio::redirect_error(asio::use_awaitable, ec));
                   co_return !ec;
               })
            .value_or(false);
    }

    std::optional<std::string> readText(bool skipState) {
        // Each pass is a bounded step of its own, so the time limit applies to one message and
        // starts again after a skipped one. With skipState, "state 1" is dropped and the loop
        // reads on, while "stated" is returned because the prefix includes the space.
        for (;;) {
            std::optional<std::string> message =
                run<std::string>([this]() -> asio::awaitable<std::optional<std::string>> {
                    beast::flat_buffer buffer;
                    beast::error_code ec;
                    co_await socket_->async_read(buffer,
                                                 asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) {
                        co_return std::nullopt;
                    }
                    co_return beast::buffers_to_string(buffer.data());
                });
            if (!message || !skipState || message->rfind("state ", 0) != 0) {
                return message;
            }
        }
    }

    void close() {
        // The null check makes a second close(), or one without an open WebSocket, do nothing.
        if (socket_) {
            beast::get_lowest_layer(*socket_).close();
            socket_.reset();
        }
    }

    void holdIdleConnection() {
        // The socket is kept in idle_, whose lifetime is that of the client. This connect is
        // synchronous and does not pass through run(); its error code is not reported to the
        // caller.
        asio::ip::tcp::socket& socket = idle_.emplace_back(io_);
        beast::error_code ec;
        socket.connect({asio::ip::address_v4::loopback(), port_}, ec);
    }

  private:
    using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    template <typename T, typename F>
    std::optional<T> run(F body) {
        // The last argument is a callback that closes the TCP connection under the WebSocket,
        // which makes a pending read or write on it finish with an error. The null check is needed
        // because HTTP steps can run with no WebSocket open.
        return runBoundedIoStep<T>(io_, kStepTimeout, body, [this] {
            if (socket_) {
                beast::get_lowest_layer(*socket_).close();
            }
        });
    }

    // A connect error is not returned from here. The caller gets the stream either way and learns
    // of the failure from its next handshake or write.
    asio::awaitable<beast::tcp_stream> connect() {
        beast::tcp_stream stream(io_);
        beast::error_code ec;
        co_await stream.async_connect(
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_),
            asio::redirect_error(asio::use_awaitable, ec));
        // As browsers do: each message leaves at once instead of waiting for an ACK.
        stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
        co_return stream;
    }

    // A template, so the same request code serves both the TLS stream of get() and the bare TCP
    // stream of getPlain().
    template <typename Stream>
    asio::awaitable<std::optional<HttpReply>> exchange(Stream& stream, const std::string& target,
                                                       const std::string& extraHeader) {
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        // extraHeader is only the value; the field name is fixed. An empty string sends no such
        // field at all.
        if (!extraHeader.empty()) {
            request.set("X-Filler", extraHeader);
        }
        // Asks the server to close after this reply, since the connection is not used for a second
        // request.
        request.keep_alive(false);
        beast::error_code ec;
        co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return std::nullopt;
        }
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return std::nullopt;
        }
        HttpReply reply;
        reply.status = static_cast<int>(response.result_int());
        // Looking up an absent field gives an empty string, so a reply without a redirect or
        // policy leaves these members empty.
        reply.location = std::string(response[http::field::location]);
        reply.policy = std::string(response["Content-Security-Policy"]);
        reply.body = response.body();
        co_return reply;
    }

    // Members are destroyed in reverse order, so the sockets go before tls_ and io_, which they
    // refer to. Keep io_ and tls_ declared ahead of them.
    std::uint16_t port_;
    asio::io_context io_;
    asio::ssl::context tls_{asio::ssl::context::tls_client};
    std::unique_ptr<Socket> socket_;
    std::vector<asio::ip::tcp::socket> idle_;
};

WebTestClient::WebTestClient(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
WebTestClient::~WebTestClient() = default;

std::optional<HttpReply> WebTestClient::get(const std::string& target,
                                            const std::string& extraHeader) {
    return impl_->get(target, extraHeader);
}

std::optional<HttpReply> WebTestClient::getPlain(const std::string& target) {
    return impl_->getPlain(target);
}

bool WebTestClient::openSocket(const std::string& origin) {
    return impl_->openSocket(origin);
}

bool WebTestClient::sendText(const std::string& text) {
    return impl_->send(text, false);
}

bool WebTestClient::sendBinary(const std::vector<std::uint8_t>& bytes) {
    return impl_->send(std::string(bytes.begin(), bytes.end()), true);
}

std::optional<std::string> WebTestClient::readText(bool skipState) {
    return impl_->readText(skipState);
}

void WebTestClient::close() {
    impl_->close();
}

void WebTestClient::holdIdleConnection() {
    impl_->holdIdleConnection();
}

}  // namespace vellantro::testing
