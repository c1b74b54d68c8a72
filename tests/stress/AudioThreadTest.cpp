#include "support/ThreadProbes.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace lunavire::test;

// After prepareToPlay, thousands of blocks of random sizes (some longer than
// the prepared maximum) with both parameters automated from another thread:
// the audio thread allocates nothing and takes no lock.
TEST (AudioThread, NeverAllocatesOrLocks)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        constexpr int maxBlock = 512;
        ProcessorHarness plugin (channels);
        plugin.prepare (48000.0, maxBlock);

        std::atomic<bool> running { true };
        std::thread automation ([&]
        {
            juce::Random random (7);
            while (running)
            {
                plugin.setAmount (random.nextFloat() * 100.0f);
                plugin.setBypass (random.nextInt (8) == 0);
                std::this_thread::yield();
            }
        });

        std::size_t allocations = 0, locks = 0;
        std::thread audio ([&]
        {
            auto buffer = makeNoise (channels, 4 * maxBlock, 3);
            juce::Random random (11);
            for (int i = 0; i < 5000; ++i)
            {
                const int length = random.nextInt (10) == 0 ? random.nextInt ({ maxBlock, 4 * maxBlock + 1 })
                                                            : random.nextInt ({ 0, maxBlock + 1 });
                auto block = slice (buffer, 0, length);
                AllocationProbe allocationProbe;
                LockProbe lockProbe;
                plugin.processBlock (block);
                allocations += allocationProbe.count();
                locks += lockProbe.count();
            }
        });

        audio.join();
        running = false;
        automation.join();
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
    }
}

TEST (AudioThread, ProbesSeeWhatTheyClaimToSee)
{
    // Guards against a probe that counts nothing.
    AllocationProbe allocations;
    LockProbe locks;
    ::operator delete (::operator new (16));
    std::mutex m;
    m.lock();
    m.unlock();
    juce::CriticalSection section;
    const juce::ScopedLock lock (section);
    EXPECT_GE (allocations.count(), 1u);
    EXPECT_GE (locks.count(), 2u);
}
} // namespace
