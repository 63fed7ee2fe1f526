/*
 * Implements the plug-in's audio processor. The constructor builds the parameter tree and caches
 * one raw value pointer per engine setting. Each block, makeSnapshot reads those pointers into one
 * engine record, which is handed to the engine only when it changed; the engine then runs and the
 * meters are published. The audio thread never reports latency itself: runEngine leaves it in
 * pendingLatency, and applyPendingLatency, which the platform calls back on the message thread,
 * passes it to the host. prepareToPlay clears the cached record, the pending latency and the
 * meters, so the first block after it always sends its record.
 */
#include "processor/MorvastProcessor.h"
#include "kit/online/Jobs.h"
#include "processor/LogEvents.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include <algorithm>
#include <cmath>

namespace ids = morvast::ids;

// nextInt (9998) yields 0..9997, so adding 2 gives the range 2..9999.
int randomUnitSerial()
{
    juce::Random random;
    return random.nextInt (9998) + 2;
}

// The sidechain bus is declared but off by default (its false flag). undoManager is built before
// parameters and platform, as in the declaration order, because both take it by reference.
MorvastProcessor::MorvastProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      undoManager (1, 100),
      parameters (*this, &undoManager, "MORVAST", morvast::createParameterLayout (randomUnitSerial())),
      platform (*this, parameters, undoManager, [this] { applyPendingLatency(); })
{
    // makeSnapshot and getBypassParameter use this pointer without a null check; the jassert only
    // catches a missing or non-bool bypass parameter in debug builds.
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ids::bypass));
    jassert (bypassParameter != nullptr);

    // Each row ties a cached pointer to its parameter ID. A new engine setting needs a field in
    // the header, a row here and a line in makeSnapshot. makeSnapshot dereferences every pointer
    // unchecked, so a wrong ID only shows up as a debug assertion.
    const std::pair<std::atomic<float>**, const char*> bindings[] = {
        { &inTrim, ids::inTrim },         { &outTrim, ids::outTrim },   { &gain, ids::gain },
        { &mix, ids::mix },               { &dry, ids::dry },           { &delta, ids::delta },
        { &autoGain, ids::autoGain },     { &extSc, ids::extSc },       { &noise, ids::noise },
        { &os, ids::os },                 { &scHpf, ids::scHpf },       { &scTilt, ids::scTilt },
        { &scBand, ids::scBand },         { &stereoMode, ids::stereoMode }, { &linkAmt, ids::linkAmt },
        { &scListen, ids::scListen },     { &arMode, ids::arMode },     { &attack, ids::attack },
        { &release, ids::release },       { &arStep, ids::arStep },     { &unitSerial, ids::unitSerial },
        { &tolerance, ids::tolerance },   { &threshold, ids::threshold }, { &ratio, ids::ratio },
        { &headroom, ids::headroom },     { &cell, ids::cell },         { &character, ids::character },
        { &drive, ids::drive },
    };
    for (const auto& [pointer, id] : bindings)
    {
        *pointer = parameters.getRawParameterValue (id);
        jassert (*pointer != nullptr);
    }

    morvast::logInstanceCreated (*this);
}

MorvastProcessor::~MorvastProcessor() = default;

// Declared before platform, so the count is raised before the platform is built; the destructor
// runs after the platform is gone and releases the job thread.
MorvastProcessor::LiveInstance::LiveInstance() { vellun::liveInstanceCount.fetch_add (1); }
MorvastProcessor::LiveInstance::~LiveInstance() { vellun::releaseOnlineJobs(); }

const juce::String MorvastProcessor::getName() const { return "MORVAST-36"; }

morvast::ParameterSnapshot MorvastProcessor::makeSnapshot() const noexcept
{
    // Switches count as on from 0.5 upward; choice and integer parameters round to the nearest
    // index, so 2.6 gives 3. Percentages (mix, linkAmt) are divided by 100, so 50 becomes 0.5.
    const auto on = [] (const std::atomic<float>* p) { return p->load() >= 0.5f; };
    const auto index = [] (const std::atomic<float>* p) { return juce::roundToInt (p->load()); };

    morvast::ParameterSnapshot s;
    s.inTrim = inTrim->load();
    s.outTrim = outTrim->load();
    s.gain = gain->load();
    s.mix = mix->load() / 100.0f;
    s.dry = dry->load();
    s.delta = on (delta);
    s.autoGain = on (autoGain);
    s.extSc = on (extSc);
    s.bypass = bypassParameter->get();
    s.noise = index (noise);
    s.os = index (os);
    const float hpf = scHpf->load();
    // Values from 19.999 upward are raised to at least 20, which absorbs float error at the bottom
    // of the range, so 19.9995 gives 20. Anything lower, such as 15, becomes 0.
    s.scHpf = hpf >= 19.999f ? std::max (hpf, 20.0f) : 0.0f;
    s.scTilt = scTilt->load();
    s.scBand = index (scBand);
    s.stereoMode = index (stereoMode);
    s.linkAmt = linkAmt->load() / 100.0f;
    s.scListen = on (scListen);
    s.arMode = index (arMode);
    s.attack = attack->load();
    s.release = release->load();
    s.arStep = on (arStep);
    s.unitSerial = index (unitSerial);
    s.tolerance = index (tolerance);
    s.threshold = threshold->load();
    s.ratio = ratio->load();
    s.cell = cell->load();
    s.drive = drive->load();
    s.character = index (character);
    s.headroom = headroom->load();
    return s;
}

void MorvastProcessor::resetMeters() noexcept
{
    // Levels reset to the -100 dB floor used by toDb; gain reduction resets to 0.
    inputDb.exchange (-100.0f);
    outputDb.exchange (-100.0f);
    gainReductionDb.exchange (0.0f);
}

void MorvastProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The channel count comes from the main output bus, clamped to 1..2, or 1 when there is no
    // output bus; the block size is kept at least 1.
    const int channels = getBusCount (false) > 0 ? std::clamp (getChannelCountOfBus (false, 0), 1, 2) : 1;
    const auto snapshot = makeSnapshot();
    engine.prepare (sampleRate, std::max (samplesPerBlock, 1), channels, snapshot);
    engineHasSettings = false; // the first block hands its record over whatever it holds

    // The oversampling index is clamped to 0..4 before asking for the latency. The latency is set
    // here directly, and any pending value is dropped so a stale one from before prepare is never
    // reported.
    const int latency = engine.latencySamples (std::clamp (snapshot.os, 0, 4));
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    pendingLatency.exchange (-1);
    resetMeters();
    morvast::logPrepared (*this, sampleRate, samplesPerBlock);
}

void MorvastProcessor::releaseResources() {}

int MorvastProcessor::mainChannelsOf (const juce::AudioBuffer<float>& buffer) const noexcept
{
    // Limited by the buffer as well, in case the host passes fewer channels than the bus declares.
    return getBusCount (false) > 0 ? std::min (getChannelCountOfBus (false, 0), buffer.getNumChannels()) : 0;
}

int MorvastProcessor::runEngine (juce::AudioBuffer<float>& buffer, int mainChannels, bool forceBypass) noexcept
{
    auto snapshot = makeSnapshot();
    if (forceBypass)
        snapshot.bypass = true;
    // The engine turns a record into targets (several dB conversions) and ignores a record equal
    // to its last one, so a block whose settings did not move skips the call. A value that is not
    // a number never compares equal and always goes through.
    if (! engineHasSettings || snapshot != engineSettings)
    {
        engine.setParameters (snapshot);
        engineSettings = snapshot;
        engineHasSettings = true;
    }

    // A value is stored when it differs from the reported latency or when one is already pending,
    // so a newer value replaces an older pending one. Example: reported 64, pending 128, now 64
    // again; 64 is stored and applyPendingLatency then leaves the host alone.
    const int latency = engine.latencySamples (std::clamp (snapshot.os, 0, 4));
    if (latency != getLatencySamples() || pendingLatency.load() >= 0)
        pendingLatency.store (latency);

    // At most two channels are processed. An empty block still returns the latency after the
    // settings and the pending latency were updated.
    const int n = std::min (mainChannels, 2);
    const int numSamples = buffer.getNumSamples();
    if (n <= 0 || numSamples <= 0)
        return latency;

    float* const* sidechain = nullptr;
    int sidechainChannels = 0;
    if (getBusCount (true) > 1)
    {
        // A disabled bus has no channels.
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->getNumberOfChannels() > 0)
        {
            // Sidechain channels follow the main input channels in the buffer. With stereo main
            // and stereo sidechain in a 4-channel buffer, first is 2 and count is 2; a short
            // buffer lowers count, and count 0 leaves the sidechain null.
            const int first = getChannelCountOfBus (true, 0);
            const int count = std::min (buffer.getNumChannels() - first, bus->getNumberOfChannels());
            if (count > 0)
            {
                sidechain = buffer.getArrayOfWritePointers() + first;
                sidechainChannels = count;
            }
        }
    }

    engine.process (buffer.getArrayOfWritePointers(), n, numSamples, sidechain, sidechainChannels);

    // A zero or negative RMS maps to -100 dB, and results are floored there; an RMS of 0.1 gives
    // -20 dB.
    const auto toDb = [] (float rms) { return rms > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (rms)) : -100.0f; };
    // Only this thread writes the meters: a value that did not move (a silent track) is left alone.
    const auto publish = [] (std::atomic<float>& meter, float value) {
        if (meter.load() != value)
            meter.exchange (value);
    };
    publish (inputDb, toDb (engine.inputRms()));
    publish (outputDb, toDb (engine.outputRms()));
    publish (gainReductionDb, engine.gainReductionDb());
    return latency;
}

void MorvastProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    platform.beginAudioBlock (buffer, midi, false);

    // One denormal guard for the engine and the muter: nothing between them minds the mode.
    juce::ScopedNoDenormals noDenormals;
    const int n = mainChannelsOf (buffer);
    const int latency = runEngine (buffer, n, false);
    // The muter runs after the engine on the main channels, only when the platform does not skip
    // it and at least one channel exists. It gets this block's latency.
    if (! platform.skipMuter)
    {
        if (n >= 1)
            platform.muter.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), getSampleRate(),
                                    latency, 30.0);
    }
}

// The engine still runs, with bypass forced, so the meters, the settings cache and the pending
// latency keep updating; the muter is not run here.
void MorvastProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    platform.beginAudioBlock (buffer, midi, true);
    juce::ScopedNoDenormals noDenormals;
    runEngine (buffer, mainChannelsOf (buffer), true);
}

double MorvastProcessor::getTailLengthSeconds() const { return 0.0; }
bool MorvastProcessor::acceptsMidi() const { return true; }
bool MorvastProcessor::producesMidi() const { return false; }
juce::AudioProcessorParameter* MorvastProcessor::getBypassParameter() const { return bypassParameter; }

namespace morvast
{
juce::AudioProcessorEditor* (*editorFactory) (MorvastProcessor&) = nullptr;
} // namespace morvast

juce::AudioProcessorEditor* MorvastProcessor::createEditor()
{
    // Without a registered factory the framework's generic editor is used.
    if (morvast::editorFactory != nullptr)
        return morvast::editorFactory (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

bool MorvastProcessor::hasEditor() const { return true; }

int MorvastProcessor::getNumPrograms() { return platform.getNumPrograms(); }
int MorvastProcessor::getCurrentProgram() { return platform.currentProgram.load(); }

void MorvastProcessor::setCurrentProgram (int index)
{
    // Out-of-range indices are ignored. The index goes through pendingProgram. Off the message
    // thread, or when no MessageManager exists yet, it is applied later by the async update.
    if (index < 0 || index >= getNumPrograms())
        return;

    platform.pendingProgram.exchange (index);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        platform.handleAsyncUpdate(); // at once, behind a state restored on another thread
    else
        platform.triggerAsyncUpdate();
}

const juce::String MorvastProcessor::getProgramName (int index) { return platform.getProgramName (index); }
void MorvastProcessor::changeProgramName (int, const juce::String&) {}

void MorvastProcessor::getStateInformation (juce::MemoryBlock& destination) { platform.getState (destination); }

void MorvastProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    platform.setState (data, sizeInBytes);
}

bool MorvastProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // The main output must be mono or stereo and the main input must match it exactly, so mono in
    // with stereo out is refused. The sidechain, when present, must be disabled, mono or stereo;
    // buses after it are not checked.
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != mono && mainOut != stereo)
        return false;
    if (layouts.getMainInputChannelSet() != mainOut)
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);
        if (! sidechain.isDisabled() && sidechain != mono && sidechain != stereo)
            return false;
    }
    return true;
}

void MorvastProcessor::applyPendingLatency()
{
    // The exchange reads and clears in one step, so a value the audio thread stores right after is
    // kept for the next tick. The host is told only when the value differs from what it already
    // has.
    const int value = pendingLatency.exchange (-1);
    if (value >= 0 && value != getLatencySamples())
        setLatencySamples (value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MorvastProcessor(); }
