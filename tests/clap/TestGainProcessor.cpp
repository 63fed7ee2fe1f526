/*
 * A JUCE processor and its editor, exported as a CLAP plug-in through the bridge's module
 * definition and entry. The audio thread reads parameters through cached atomics and leaves
 * message-thread work in two atomics, a latency and a MIDI controller value; a 10 ms timer on the
 * message thread takes each with exchange(-1) and applies it. The editor records what input it has
 * received by ORing flag bits into the non-automatable "editorInput" parameter, and reshapes
 * itself when "locked" changes.
 */
#include "TestGainProcessor.h"

#include "ClapBridge.h"
#include "EditorInput.h"

#include <clap/plugin-features.h>

namespace claptest
{
namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // "gain" runs from -24 to +12 dB, default 0; its text is one decimal plus " dB", and parsing
    // reads the leading number.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1) + " dB"; })
            .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue(); })));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Clean", "Invert", "Mute" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    // Steps of latencyStep samples: 0..4 gives 0..128 samples.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "latency", 1 }, "Latency", 0, 4, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "scMix", 1 }, "SC Mix",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "locked", 1 }, "Locked", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    // What the editor has been given, as the flags of EditorInput.h.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "editorInput", 1 }, "Editor input", 0, 15, 0,
                                                           juce::AudioParameterIntAttributes().withAutomatable (false)));
    juce::NormalisableRange<float> frequency (20.0f, 20000.0f);
    // Puts 1000 Hz at the middle of the normalised range, so 0.5 maps to 1 kHz rather than about
    // 10 kHz.
    frequency.setSkewForCentre (1000.0f);
    layout.add (std::make_unique<juce::AudioProcessorParameterGroup> (
        "tone", "Tone", "|",
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "freq", 1 }, "Frequency", frequency, 1000.0f)));
    return layout;
}

// The editor: one slider on "gain"; resizable with a fixed aspect ratio, and 60 units taller
// while "locked" is on (the way a drawer grows a window). The key 'v' (a key another client sends
// carries no Control) pastes into a field of its own from a posted message, as a menu's Paste
// does (the field is not shown: its repaint would bring an X event of its own); the paste's end,
// its text, a key 'a' and a pointer move over the editor are reported in "editorInput".
class TestGainEditor final : public juce::AudioProcessorEditor, private juce::AudioProcessorParameter::Listener,
                             private juce::AsyncUpdater, private juce::KeyListener
{
public:
    explicit TestGainEditor (TestGainProcessor& p)
        : juce::AudioProcessorEditor (p),
          owner (p),
          attachment (*p.parameters.getParameter ("gain"), slider),
          locked (*p.parameters.getParameter ("locked"))
    {
        addAndMakeVisible (slider);
        // Listens on its children too, so pointer moves over the slider still report.
        addMouseListener (this, true);
        setResizable (true, false);
        locked.addListener (this);
        // Starting width 400 gives 400x200, or 400x260 while "locked" is on.
        layoutFor (locked.getValue() >= 0.5f, 400);
    }

    ~TestGainEditor() override
    {
        if (keysFrom != nullptr)
            keysFrom->removeKeyListener (this);
        removeMouseListener (this);
        locked.removeListener (this);
        // Listeners are removed and a queued layout cancelled so nothing reaches a destroyed
        // editor.
        cancelPendingUpdate();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
    void resized() override { slider.setBounds (getLocalBounds().reduced (10)); }

    // Keys go to the window's own component when nothing has the focus: listened to there.
    void parentHierarchyChanged() override
    {
        if (keysFrom != nullptr)
            keysFrom->removeKeyListener (this);
        // The top-level component changes as the editor is embedded, so the listener moves with
        // it.
        keysFrom = getTopLevelComponent();
        keysFrom->addKeyListener (this);
    }

    void mouseMove (const juce::MouseEvent&) override { report (editorInput::pointerMoved); }
    void mouseEnter (const juce::MouseEvent&) override { report (editorInput::pointerMoved); }

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        if (key.getTextCharacter() == 'v')
        {
            // SafePointer turns null if the editor is deleted before the posted message runs.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<TestGainEditor> (this)]
            {
                if (safe == nullptr)
                    return;
                // Cleared first, so isEmpty afterwards reflects only this paste.
                safe->clipboardField.clear();
                safe->clipboardField.paste();
                safe->report (editorInput::pasteEnded
                              | (safe->clipboardField.isEmpty() ? 0 : editorInput::textPasted));
            });
            return true;
        }
        if (key.getTextCharacter() == 'a')
        {
            report (editorInput::keyTyped);
            return true;
        }
        return false;
    }

    void report (int flags)
    {
        auto* parameter = owner.parameters.getParameter ("editorInput");
        // Back from the normalised value to the integer flags, e.g. 8/15 reads as 8.
        const auto seen = juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue()));
        // Bits only accumulate, and the host is notified only when one is new: seen 8 plus flags 4
        // writes 12, while a second pointer move writes nothing.
        if ((seen | flags) != seen)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) (seen | flags)));
    }

    void layoutFor (bool tall, int width)
    {
        // Height is half the width, plus 60 when tall; the aspect ratio is fixed to that shape,
        // e.g. 400/260 ≈ 1.54, within 200..800 wide and 100..460 high.
        const int height = width / 2 + (tall ? 60 : 0);
        setResizeLimits (200, 100, 800, 460);
        getConstrainer()->setFixedAspectRatio (double (width) / height);
        setSize (width, height);
    }

    // The change may arrive off the message thread; the layout waits for the async update on the
    // message thread.
    void parameterValueChanged (int, float) override { triggerAsyncUpdate(); }
    void parameterGestureChanged (int, bool) override {}
    // Keeps the current width, so toggling "locked" only adds or removes the 60 units of height.
    void handleAsyncUpdate() override { layoutFor (locked.getValue() >= 0.5f, getWidth()); }

    TestGainProcessor& owner;
    juce::Slider slider;
    juce::SliderParameterAttachment attachment;
    juce::RangedAudioParameter& locked;
    juce::TextEditor clipboardField;
    juce::Component* keysFrom = nullptr;
};
} // namespace

TestGainProcessor::TestGainProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "TESTGAIN", makeLayout())
{
    // Raw atomics are cached once, so the audio thread reads values without looking parameters up
    // by id.
    bypass = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter ("bypass"));
    gain = parameters.getRawParameterValue ("gain");
    mode = parameters.getRawParameterValue ("mode");
    latency = parameters.getRawParameterValue ("latency");
    scMix = parameters.getRawParameterValue ("scMix");
    // Drives timerCallback every 10 ms for the processor's whole life.
    startTimer (10);
}

TestGainProcessor::~TestGainProcessor()
{
    stopTimer();
}

bool TestGainProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto main = layout.getMainOutputChannelSet();
    if (main != juce::AudioChannelSet::mono() && main != juce::AudioChannelSet::stereo())
        return false;
    // Input must match output, e.g. mono in with stereo out is refused.
    if (layout.getMainInputChannelSet() != main)
        return false;
    if (layout.inputBuses.size() > 1)
    {
        const auto side = layout.inputBuses[1];
        // A sidechain may be off, mono or stereo.
        return side.isDisabled() || side == juce::AudioChannelSet::mono() || side == juce::AudioChannelSet::stereo();
    }
    return true;
}

void TestGainProcessor::prepareToPlay (double, int)
{
    // Applied directly here and any queued report dropped, since the reported latency already
    // matches the parameter.
    setLatencySamples (juce::roundToInt (latency->load()) * latencyStep);
    pendingLatency = -1;
}

void TestGainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isController() && message.getControllerNumber() == gainController)
            pendingController = message.getControllerValue();
    }

    const int wantedLatency = juce::roundToInt (latency->load()) * latencyStep;
    // A newer value also replaces one still waiting, even if it equals the current latency: 64
    // reported, set to 96 and back to 64 before the timer runs leaves 64 queued, which the timer
    // then skips.
    if (wantedLatency != getLatencySamples() || pendingLatency >= 0)
        pendingLatency = wantedLatency;

    if (bypass->get())
        return;

    const int mainChannels = getMainBusNumOutputChannels();
    // -1000 dB as the floor, so only the very bottom of the range would read as silence.
    float factor = juce::Decibels::decibelsToGain (gain->load(), -1000.0f);
    const int m = juce::roundToInt (mode->load());
    if (m == 1)
        factor = -factor;
    else if (m == 2)
        factor = 0.0f;

    const auto* side = getBusCount (true) > 1 ? getBus (true, 1) : nullptr;
    const bool haveSide = side != nullptr && side->isEnabled() && side->getNumberOfChannels() > 0;
    // Sidechain channels sit in the buffer after the main input's, e.g. channels 2 and 3 for
    // stereo main.
    const int sideStart = getMainBusNumInputChannels();

    for (int c = 0; c < mainChannels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        juce::FloatVectorOperations::multiply (samples, factor, buffer.getNumSamples());
        if (haveSide)
        {
            // The modulo folds main channels onto fewer sidechain channels: with a mono sidechain,
            // both c = 0 and c = 1 read channel sideStart.
            const int sc = sideStart + c % side->getNumberOfChannels();
            juce::FloatVectorOperations::addWithMultiply (samples, buffer.getReadPointer (sc), scMix->load(), buffer.getNumSamples());
        }
    }
}

void TestGainProcessor::timerCallback()
{
    // Message thread: report a new latency, and apply a controller as a user gesture.
    const int newLatency = pendingLatency.exchange (-1);
    if (newLatency >= 0 && newLatency != getLatencySamples())
        setLatencySamples (newLatency);

    const int controller = pendingController.exchange (-1);
    if (controller >= 0)
    {
        auto* parameter = parameters.getParameter ("gain");
        parameter->beginChangeGesture();
        // 0..127 maps across the whole range: 127 gives +12 dB, 0 gives -24 dB.
        parameter->setValueNotifyingHost (controller / 127.0f);
        parameter->endChangeGesture();
    }
}

juce::AudioProcessorEditor* TestGainProcessor::createEditor()
{
    return new TestGainEditor (*this);
}

void TestGainProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void TestGainProcessor::setStateInformation (const void* data, int size)
{
    // Data whose root tag is not the tree's type is ignored and the state is left as it is.
    if (auto xml = getXmlFromBinary (data, size))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
} // namespace claptest

namespace vellun::clapbridge
{
const ModuleDefinition& moduleDefinition()
{
    // Null-terminated, and static so the pointer stored in the definition stays valid.
    static const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_UTILITY,
                                            CLAP_PLUGIN_FEATURE_STEREO, nullptr };
    // Built once on first call and returned by reference afterwards.
    static const ModuleDefinition definition = []
    {
        ModuleDefinition d;
        d.id = "com.vellun.bridge-test-gain";
        d.name = "BridgeTestGain";
        d.vendor = "Vellun DSP";
        d.version = "0.0.1";
        d.description = "Test processor for the CLAP bridge";
        d.features = features;
        d.createProcessor = [] { return std::unique_ptr<juce::AudioProcessor> (new claptest::TestGainProcessor()); };
        return d;
    }();
    return definition;
}
} // namespace vellun::clapbridge

// The exported symbol a CLAP host looks up; each call is handed to the bridge's entry functions.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    vellun::clapbridge::entryInit,
    vellun::clapbridge::entryDeinit,
    vellun::clapbridge::entryGetFactory,
};
