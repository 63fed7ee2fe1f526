#include "processor/Platform.h"

#include "processor/FactoryPresets.h"
#include "processor/ParameterCapture.h"
#include "processor/ParameterIds.h"
#include "processor/PresetLists.h"
#include "processor/UndoTransactions.h"

#include <algorithm>
#include <cmath>

namespace morvast
{
juce::String presetSourceName (int source)
{
    if (source == PresetSource::user)
        return "user";
    if (source == PresetSource::file)
        return "file";
    return "factory";
}

int parsePresetSource (const juce::String& text)
{
    if (text == "user")
        return PresetSource::user;
    if (text == "file")
        return PresetSource::file;
    return PresetSource::factory;
}

//==================================================================================================
Platform::Platform (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo,
                    std::function<void()> work)
    : processor (p),
      parameters (tree),
      undoManager (undo),
      stateType (tree.state.getType()),
      midiLearn (p),
      tickWork (std::move (work))
{
    bypassValue = parameters.getRawParameterValue (ids::bypass);
    processor.addListener (this);
    undoManager.clearUndoHistory();
    startTimer (idleTimerMs);
}

Platform::~Platform()
{
    closing.store (true);
    stopTimer();
    watches.clear();
    cancelPendingUpdate();
    processor.removeListener (this);
    undoManager.clearUndoHistory();
    // Queued jobs are destroyed with the queue, without running.
}

namespace
{
double millisecondsOf (const Platform::Clock& clock)
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}
} // namespace

void Platform::setClock (Clock newClock) { clock = std::move (newClock); }

double Platform::now() const { return millisecondsOf (clock); }

void Platform::setLookClock (Clock newClock) { lookClock = std::move (newClock); }

//==================================================================================================
PresetIdentity Platform::getIdentity() const
{
    const juce::ScopedLock sl (lock);
    return identity;
}

juce::String Platform::presetName() const
{
    const juce::ScopedLock sl (lock);
    return identity.name;
}

int Platform::presetSource() const
{
    const juce::ScopedLock sl (lock);
    return identity.source;
}

int Platform::currentSlot() const
{
    const juce::ScopedLock sl (lock);
    return identity.slot;
}

int Platform::programIndexOf (const PresetIdentity& id) const
{
    if (id.source != PresetSource::factory)
        return 0;
    return std::max (factoryPresetIndex (id.name), 0);
}

void Platform::setIdentity (const PresetIdentity& newIdentity, bool notifyHost)
{
    {
        const juce::ScopedLock sl (lock);
        identity = newIdentity;
    }
    const int program = programIndexOf (newIdentity);
    const int previous = currentProgram.exchange (program);
    broadcaster.sendChangeMessage();
    if (notifyHost && program != previous)
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withProgramChanged (true));
}

//==================================================================================================
int Platform::getNumPrograms() const { return static_cast<int> (factoryPresets().size()); }

juce::String Platform::getProgramName (int index) const { return factoryProgramName (index); }

bool Platform::loadProgram (int index, bool addToRecent)
{
    if (index < 0 || index >= getNumPrograms())
        return false;
    const auto& preset = factoryPresets()[static_cast<size_t> (index)];
    load ({ factoryPresetValues (preset), preset.name, PresetSource::factory });
    if (addToRecent && index > 0)
        pushRecentPreset (false, preset.name);
    return true;
}

bool Platform::isCurrentProgram (int index) const
{
    const auto current = getIdentity();
    return index >= 0 && current.source == PresetSource::factory && factoryPresetIndex (current.name) == index;
}

void Platform::handleAsyncUpdate()
{
    // A state restored before the program request comes first.
    applyDeferredState();
    const int index = pendingProgram.exchange (-1);
    if (index >= 0 && ! isCurrentProgram (index))
        loadProgram (index, false);
}

bool Platform::loadFactoryPreset (const juce::String& name)
{
    return loadProgram (factoryPresetIndex (name), true);
}

bool Platform::loadDefault() { return loadProgram (0, false); }

void Platform::load (const Target& target)
{
    // The count only chooses the fade; the job applies the whole target against the values of
    // the moment it runs.
    const bool changesSound = countParameterChanges (parameters, target.values) >= 1;
    schedule ([this, target] { applyTarget (target); }, changesSound);
}

void Platform::applyTarget (const Target& target)
{
    const int slot = currentSlot();
    applyState (target.values, { target.name, target.source, slot }, presetTransactionName (target.name));
}

void Platform::setUiSize (float size)
{
    uiSize.exchange (size > 0.0f ? juce::jlimit (0.75f, 2.0f, size) : 0.0f);
}

//==================================================================================================
void Platform::schedule (std::function<void()> job, bool clickFree)
{
    if (closing.load() || ! job)
        return;

    bool queued = false;
    {
        const juce::ScopedLock sl (lock);
        if (! jobs.empty() || (clickFree && isAudioRunning()))
        {
            jobs.push_back (std::move (job));
            queued = true;
        }
    }

    if (! queued)
    {
        job();
        return;
    }

    if (switching)
        return; // it runs with the switch under way

    if (! isAudioRunning())
    {
        runPendingJobs();
        return;
    }

    switchId = muter.requested.fetch_add (1) + 1;
    switching = true;
    switchStartMs = now();
    startTimer (switchTimerMs);
}

void Platform::runPendingJobs()
{
    if (closing.load())
        return;

    for (;;)
    {
        std::function<void()> job;
        {
            const juce::ScopedLock sl (lock);
            if (jobs.empty())
                break;
            job = std::move (jobs.front());
            jobs.pop_front();
        }
        job();
    }

    finishSwitch();
}

void Platform::finishSwitch()
{
    if (! switching)
        return;
    muter.applied.store (switchId);
    switching = false;
    startTimer (idleTimerMs);
}

bool Platform::isAudioRunning() const
{
    if (processor.isNonRealtime() || lastBlockBypassed.load())
        return false;
    if (bypassValue != nullptr && bypassValue->load() >= 0.5f)
        return false;
    return recentBlock();
}

bool Platform::recentBlock() const
{
    return now() - lastBlockMs.load() < std::max (4.0 * blockMs.load(), 100.0);
}

bool Platform::blocksArriving (double& lastSeen) const
{
    const double stamp = lastBlockMs.load();
    const bool arrived = stamp != lastSeen;
    lastSeen = stamp;
    return arrived || recentBlock();
}

void Platform::timerCallback()
{
    {
        const ScopedFlag suppress (suppressTransactions, true);
        midiLearn.applyPendingValues();
    }

    if (gestureDepth.load() == 0 && ! switching)
        capIdleTransaction();

    if (switching)
    {
        const bool silent = requestReached (muter.acknowledged.load(), switchId);
        const bool waitedTooLong = now() - switchStartMs > std::max (3.0 * blockMs.load() + 5.0, 200.0);
        if (silent || ! isAudioRunning() || waitedTooLong)
            runPendingJobs();
    }

    // Learned controller values and the map's changes only come with audio blocks: without them
    // the timer slows to a watch for the next block, and picks the pace up again when one came.
    bool audioResumed = false;
    if (! switching)
    {
        const int pace = blocksArriving (timerSawBlockMs) ? idleTimerMs : restTimerMs;
        if (getTimerInterval() != pace)
        {
            audioResumed = pace == idleTimerMs;
            startTimer (pace);
        }
    }

    if (tickWork)
        tickWork();

    if (! watches.empty())
    {
        // The look clock (real time), not the Platform's clock: the pace of the look is about
        // wakeups, and tests that stand the Platform's clock still still need the look. Blocks
        // that start coming are looked at on the tick that found them. A look may end a watch
        // (its own when it resumes).
        const double lookMs = millisecondsOf (lookClock);
        std::vector<RestingClient*> due;
        for (auto& watch : watches)
        {
            if (audioResumed || lookMs - watch.lastLookMs >= restLookMs)
            {
                watch.lastLookMs = lookMs;
                due.push_back (watch.client);
            }
        }
        for (auto* client : due)
            if (isWatching (client))
                client->restingLook();
    }
}

void Platform::watchWhileResting (RestingClient* client)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    if (closing.load() || client == nullptr || isWatching (client))
        return;
    // The next tick looks: one timer period after the rest began at most.
    watches.push_back ({ client, -1.0e12 });
}

void Platform::stopWatching (const RestingClient* client)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    watches.erase (std::remove_if (watches.begin(), watches.end(), [client] (const Watch& w) { return w.client == client; }),
                   watches.end());
}

bool Platform::isWatching (const RestingClient* client) const
{
    return std::any_of (watches.begin(), watches.end(), [client] (const Watch& w) { return w.client == client; });
}

void Platform::beginAudioBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept
{
    midiLearn.handleMidi (midi);

    // This thread is the only writer of the flags and the block duration: a value that did not
    // change since the last block is not written again.
    if (skipMuter.load() != bypassed)
        skipMuter.store (bypassed);
    if (lastBlockBypassed.load() != bypassed)
        lastBlockBypassed.store (bypassed);

    const double rate = processor.getSampleRate();
    const double duration = rate > 0.0 ? buffer.getNumSamples() * 1000.0 / rate : 0.0;
    if (blockMs.load() != duration)
        blockMs.store (duration);
    lastBlockMs.store (now());

    if (! bypassed)
    {
        muter.latchedRequested = muter.requested.load();
        muter.latchedApplied = muter.applied.load();
        muter.latched = true;
        return;
    }

    // A bypassed block runs no muter: a pending request is acknowledged at once and the output
    // is left silent until the jobs have run.
    muter.latched = false;
    const int r = muter.requested.load();
    if (r == muter.applied.load() || r == muter.settled)
    {
        muter.gain = 1.0f;
    }
    else
    {
        muter.gain = 0.0f;
        muter.acknowledged.store (r);
    }
    muter.silentSamples = 0;
}
} // namespace morvast
