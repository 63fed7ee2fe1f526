#pragma once

// Shared by the VU meter, section and panel tests: a probe that records a component's repaint
// requests without a window, and pixel helpers for rendered snapshots.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace morvast::test
{
// Installed as a component's cached image, it sees every repaint request of the component (and
// of its children, which pass theirs up) and stops it there, so no window is needed. The
// component owns the probe (it deletes its cached image), so probes are made with attach.
class RepaintProbe : public juce::CachedComponentImage
{
public:
    static RepaintProbe& attach (juce::Component& c)
    {
        auto* probe = new RepaintProbe (c);
        c.setCachedComponentImage (probe);
        probe->clear(); // setting the image repaints once
        return *probe;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back (component.getLocalBounds());
        ++whole;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    int count() const { return (int) areas.size(); }
    void clear()
    {
        areas.clear();
        whole = 0;
    }

    juce::Component& component;
    std::vector<juce::Rectangle<int>> areas;
    int whole = 0;

private:
    explicit RepaintProbe (juce::Component& c) : component (c) {}
};

// Squared distance between two colours' RGB values.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    const int dr = a.getRed() - b.getRed(), dg = a.getGreen() - b.getGreen(), db = a.getBlue() - b.getBlue();
    return dr * dr + dg * dg + db * db;
}
} // namespace morvast::test
