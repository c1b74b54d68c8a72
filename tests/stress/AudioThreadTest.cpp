/*
 * Checks that processBlock neither allocates nor locks while another thread automates parameters,
 * using AllocationProbe and LockProbe around each block. A second test makes sure the probes
 * register every allocation route and lock type tried, so a zero count in the first test carries
 * weight.
 */
#include "support/ThreadProbes.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
using namespace lunavire::test;

// After prepareToPlay, thousands of blocks of random sizes (some longer than
// the prepared maximum) with both parameters automated from another thread:
// the audio thread allocates nothing and takes no lock.
TEST (AudioThread, NeverAllocatesOrLocks)
{
    // Runs once in stereo and once in mono, each on a freshly prepared harness.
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
                // Bypass is on in about one update in eight, and amount spans 0 to 100.
                plugin.setBypass (random.nextInt (8) == 0);
                std::this_thread::yield();
            }
        });

        // Written only by the audio thread and read after join, which orders those writes before
        // the reads.
        std::size_t allocations = 0, locks = 0;
        std::thread audio ([&]
        {
            auto buffer = makeNoise (channels, 4 * maxBlock, 3);
            juce::Random random (11);
            for (int i = 0; i < 5000; ++i)
            {
                // About one block in ten is 512 to 2048 samples, past the prepared maximum; the
                // rest are 0 to 512, so empty blocks occur too. Range upper bounds are exclusive,
                // hence the + 1.
                const int length = random.nextInt (10) == 0 ? random.nextInt ({ maxBlock, 4 * maxBlock + 1 })
                                                            : random.nextInt ({ 0, maxBlock + 1 });
                auto block = slice (buffer, 0, length);
                // Probes created after slicing count only what processBlock does.
                AllocationProbe allocationProbe;
                LockProbe lockProbe;
                plugin.processBlock (block);
                allocations += allocationProbe.count();
                locks += lockProbe.count();
            }
        });

        // The audio thread finishes first, so automation keeps running through every block.
        audio.join();
        running = false;
        automation.join();
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
    }
}

// Keeps the compiler from removing an allocation whose memory is never used.
void escape (const void* p)
{
    // The memory clobber makes the compiler assume the pointer's memory is read.
    asm volatile ("" : : "g" (p) : "memory");
}

TEST (AudioThread, ProbesSeeWhatTheyClaimToSee)
{
    // Guards against a probe that misses a way to reach the heap. Called
    // through volatile pointers so the compiler cannot drop the pairs.
    static void* (*volatile mallocFn) (std::size_t) = std::malloc;
    static void* (*volatile callocFn) (std::size_t, std::size_t) = std::calloc;
    static void* (*volatile reallocFn) (void*, std::size_t) = std::realloc;
    static void* (*volatile alignedFn) (std::size_t, std::size_t) = std::aligned_alloc;

    const std::pair<const char*, std::function<void()>> routes[] = {
        { "operator new", [] { ::operator delete (::operator new (16)); } },
        { "malloc", [] { std::free (mallocFn (16)); } },
        { "calloc", [] { std::free (callocFn (4, 4)); } },
        { "realloc", [] { std::free (reallocFn (nullptr, 16)); } },
        { "aligned_alloc", [] { std::free (alignedFn (64, 64)); } },
        { "HeapBlock::malloc", [] { juce::HeapBlock<float> b; b.malloc (16); escape (b.get()); } },
        { "HeapBlock::calloc", [] { juce::HeapBlock<float> b; b.calloc (16); escape (b.get()); } },
        { "HeapBlock::realloc", [] { juce::HeapBlock<float> b (4); b.realloc (4096); escape (b.get()); } },
        { "AudioBuffer::setSize", [] { juce::AudioBuffer<float> b; b.setSize (2, 256); escape (b.getWritePointer (0)); } },
    };

    // Each route must be seen at least once.
    for (const auto& [name, allocate] : routes)
    {
        AllocationProbe allocations;
        allocate();
        EXPECT_GE (allocations.count(), 1u) << name;
    }

    LockProbe locks;
    std::mutex m;
    m.lock();
    m.unlock();
    juce::CriticalSection section;
    const juce::ScopedLock lock (section);
    // One std::mutex lock and one CriticalSection lock were taken, so at least two must be
    // counted.
    EXPECT_GE (locks.count(), 2u);
}
} // namespace
