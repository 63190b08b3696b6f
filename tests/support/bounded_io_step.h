// One step of a test's network client: a coroutine run on the test thread with a bound on
// its time, so a peer that never answers fails the test instead of hanging it.
#pragma once

#include <utility>  // before asio: its awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>

namespace vellantro::testing {

// Runs the coroutine `body()` on `io` for at most `timeout`; its result, or nullopt when it
// failed or ran out of time. On a timeout `abandon()` closes what the step waits on, and
// the step is given a moment to end.
template <typename T, typename Body, typename Abandon>
std::optional<T> runBoundedIoStep(boost::asio::io_context& io, std::chrono::milliseconds timeout,
                                  Body body, Abandon abandon) {
    std::optional<T> result;
    bool done = false;
    boost::asio::co_spawn(io, body(), [&](std::exception_ptr error, std::optional<T> value) {
        done = true;
        if (!error) {
            result = std::move(value);
        }
    });
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(50));
    }
    if (!done) {
        abandon();
        io.restart();
        io.run_for(std::chrono::milliseconds(200));
    }
    return result;
}

}  // namespace vellantro::testing
