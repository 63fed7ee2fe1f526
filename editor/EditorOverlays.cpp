#include "editor/MorvastEditor.h"

#include "kit/ui/PresetBrowser.h"

#include <algorithm>

// The glass overlay over the editor's view: at most one at a time, holding the preset browser or
// the about card. Close requests from inside the overlay are deferred to the message loop, so the
// overlay is never deleted inside one of its own event handlers.

namespace
{
// The largest overlay scale at which content of this size fits a view of logical height h: at
// most 976 wide, h - 12 high, and never above 6/7 of its own size.
float overlayScale (juce::Point<int> size, int h)
{
    return std::min ({ 976.0f / (float) size.x, (float) (h - 12) / (float) size.y, 6.0f / 7.0f });
}
} // namespace

void callOnEditorAsync (MorvastEditor& editor, std::function<void (MorvastEditor&)> function)
{
    juce::Component::SafePointer<MorvastEditor> safe (&editor);
    juce::MessageManager::callAsync ([safe, fn = std::move (function)] {
        if (auto* e = safe.getComponent())
            fn (*e);
    });
}

void MorvastEditor::openOverlay (std::unique_ptr<juce::Component> content, juce::Point<int> size)
{
    closeOverlay();

    auto requestClose = [this] {
        callOnEditorAsync (*this, [] (MorvastEditor& editor) {
            editor.closeOverlay();
            if (editor.isShowing())
                editor.grabKeyboardFocus();
        });
    };
    overlay = std::make_unique<vellun::GlassOverlay> (view, std::move (content), size, std::move (requestClose));
    view.addAndMakeVisible (*overlay);

    const int h = logicalHeight();
    const float f = overlayScale (size, h);
    overlay->setBounds (0, 0, juce::roundToInt ((float) logicalWidth / f), juce::roundToInt ((float) h / f));
    overlay->setTransform (juce::AffineTransform::scale (f));
    overlay->toFront (overlay->isShowing());
}

void MorvastEditor::closeOverlay()
{
    if (overlay != nullptr)
    {
        view.removeChildComponent (overlay.get());
        overlay.reset();
    }
    browser = nullptr;
    aboutCard = nullptr;
    pendingCheckReply = nullptr;
}

void MorvastEditor::rebuildBrowser()
{
    if (browser != nullptr)
        browser->rebuild();
}

void MorvastEditor::repaintBrowser()
{
    if (browser != nullptr)
        browser->repaint();
}
