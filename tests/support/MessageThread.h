#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <future>
#include <thread>

namespace lunavire::test
{
// Runs fn on the message thread and waits for its result.
template <typename Fn>
auto onMessageThread (Fn&& fn) -> decltype (fn())
{
    using Result = decltype (fn());
    std::promise<Result> promise;
    auto future = promise.get_future();
    juce::MessageManager::callAsync ([&]
    {
        if constexpr (std::is_void_v<Result>)
        {
            fn();
            promise.set_value();
        }
        else
        {
            promise.set_value (fn());
        }
    });
    return future.get();
}

// Lets the message thread handle what is pending (input, repaints, async updates).
inline void settle (int milliseconds = 300)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    onMessageThread ([] {});
}
// Waits until the condition holds, letting the message thread work, for at
// most the given time; slow machines and sanitized builds need longer.
template <typename Fn>
[[nodiscard]] bool eventually (Fn&& condition, int timeoutMilliseconds = 8000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        settle (100);
    }
}
} // namespace lunavire::test
