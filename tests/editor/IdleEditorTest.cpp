#include "editor/LunavireEditor.h"
#include "support/MessageThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// Counts every repaint of anything inside it.
struct PaintCounter final : juce::Component
{
    void paintOverChildren (juce::Graphics&) override { ++paints; }
    std::atomic<int> paints { 0 };
};

// An open window that nobody touches costs nothing: no timer, no repaint loop.
TEST (IdleEditor, DoesNotRepaintOnItsOwn)
{
    auto owner = onMessageThread ([] { return std::make_unique<ProcessorHarness>(); });
    auto& plugin = *owner;
    std::unique_ptr<PaintCounter> counter;
    std::unique_ptr<LunavireEditor> editor;

    onMessageThread ([&]
    {
        counter = std::make_unique<PaintCounter>();
        auto& window = *counter;
        editor = std::make_unique<LunavireEditor> (plugin.processor);
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.setTopLeftPosition (700, 40);
        window.addToDesktop (0);
        window.setVisible (true);
    });
    auto& window = *counter;
    ASSERT_TRUE (eventually ([&] { return window.paints.load() > 0; })) << "never painted";
    // The first paints done: none for a while, however long they took to come.
    int seen = -1;
    ASSERT_TRUE (eventually ([&]
    {
        const bool still = window.paints.load() == seen;
        seen = window.paints.load();
        return still;
    }));

    // Then nothing comes on its own: an absence, so watched for a while.
    const int before = window.paints;
    settle (1500);
    EXPECT_EQ (window.paints.load(), before);

    // A parameter change repaints, once it arrives.
    plugin.setBypass (true);
    EXPECT_TRUE (eventually ([&] { return window.paints.load() > before; }));

    onMessageThread ([&]
    {
        window.removeFromDesktop();
        editor.reset();
        counter.reset();
        owner.reset();
    });
}
} // namespace
