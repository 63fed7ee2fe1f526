/*
 * Checks the parameter layout as a host would see it: a bare processor owns a value-tree state
 * built from createParameterLayout, and the tests read its parameters back through the framework's
 * generic parameter interface. One test walks a table of every expected parameter in processor
 * order and compares ID, name, unit label, range, default and parameter class. It also checks
 * where the midpoint maps, which tells a linear range from a logarithmic one. The other test
 * covers edge cases: how the serial given to the layout becomes the unitSerial default and is
 * clamped, worked midpoints of the log ranges, round trips, and texts shown or parsed through the
 * parameters.
 */
#include "processor/BareProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

namespace
{
// A processor that only carries the layout, so that the parameters can be inspected as a host
// would see them.
struct LayoutHolder final : morvast::BareProcessor
{
    // The serial goes straight to createParameterLayout, and the tests show it becomes the
    // unitSerial default, e.g. 777 gives 777. No undo manager is attached.
    explicit LayoutHolder (int serial) : tree (*this, nullptr, "MORVAST", morvast::createParameterLayout (serial)) {}

    juce::AudioProcessorValueTreeState tree;
};

// Picks which type-specific checks the switch in EveryParameterInOrder applies to a row.
enum class Kind { linear, log, choice, boolean, integer };

struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // Range ends and default are in the parameter's own units, not normalised. For choices and
    // switches they are index bounds, e.g. 0..2 for three choices.
    float start, end, def;
    const char* label;
    juce::StringArray choices;
};
} // namespace

TEST (ParameterLayout, EveryParameterInOrder)
{
    // Rows must follow the order in which the layout adds parameters, since row i is compared with
    // params[i] and with ids::all[i].
    const Expected table[] = {
        { "threshold", "Threshold", Kind::linear, -40, 20, -10, "dBu", {} },
        { "ratio", "Ratio", Kind::log, 2, 10, 3, "", {} },
        { "attack", "Attack", Kind::log, 0.5f, 300, 10, "ms", {} },
        { "release", "Release", Kind::log, 0.05f, 10, 0.4f, "s", {} },
        { "arMode", "A/R Select", Kind::choice, 0, 2, 2, "", { "Fixed", "Fix/Man", "Manual" } },
        { "gain", "Gain", Kind::linear, -40, 30, 0, "dB", {} },
        { "meter", "Meter", Kind::choice, 0, 2, 1, "", { "Input", "GR", "Output" } },
        { "bypass", "Bypass", Kind::boolean, 0, 1, 0, "", {} },
        { "mix", "Mix", Kind::linear, 0, 100, 100, "%", {} },
        { "drive", "Drive", Kind::linear, 0, 10, 0, "", {} },
        { "cell", "Cell", Kind::linear, 0, 1, 0.5f, "", {} },
        { "stereoMode", "Stereo", Kind::choice, 0, 3, 1, "", { "Mono", "Link", "Dual", "M/S" } },
        { "linkAmt", "Link", Kind::linear, 0, 100, 100, "%", {} },
        { "extSc", "Ext SC", Kind::boolean, 0, 1, 0, "", {} },
        { "scListen", "SC Listen", Kind::boolean, 0, 1, 0, "", {} },
        { "os", "Oversampling", Kind::choice, 0, 4, 1, "", { "1x", "2x", "4x", "8x", "16x" } },
        { "inTrim", "Input", Kind::linear, -24, 24, 0, "dB", {} },
        { "outTrim", "Output", Kind::linear, -24, 24, 0, "dB", {} },
        { "autoGain", "Auto-gain", Kind::boolean, 0, 1, 0, "", {} },
        { "scHpf", "SC HPF", Kind::log, 19, 500, 19, "Hz", {} },
        { "scTilt", "SC Tilt", Kind::linear, -6, 6, 0, "dB", {} },
        { "scBand", "SC Band", Kind::choice, 0, 2, 0, "", { "Off", "1 kHz", "3 kHz" } },
        { "character", "Character", Kind::choice, 0, 3, 0, "", { "Classic", "Punch", "Silk", "Air" } },
        { "headroom", "Headroom", Kind::linear, 12, 24, 18, "dBu", {} },
        { "arStep", "Step", Kind::boolean, 0, 1, 1, "", {} },
        { "delta", "Delta", Kind::boolean, 0, 1, 0, "", {} },
        { "dry", "Dry", Kind::linear, -48, 6, -48, "dB", {} },
        { "noise", "Noise", Kind::choice, 0, 3, 0, "", { "Off", "Low", "Med", "High" } },
        { "unitSerial", "Unit Serial", Kind::integer, 1, 9999, 777, "", {} },
        { "tolerance", "Tolerance", Kind::choice, 0, 2, 1, "", { "Off", "Light", "Vintage" } },
    };

    LayoutHolder holder (777);
    const auto& params = holder.getParameters();
    ASSERT_EQ (params.size(), 30);
    ASSERT_EQ (std::size (table), morvast::ids::all.size());

    for (int i = 0; i < 30; ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (juce::String (morvast::ids::all[(size_t) i]), e.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        // unitSerial is the only parameter expected not to be automatable.
        EXPECT_EQ (p->isAutomatable(), juce::String (e.id) != "unitSerial");
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        // The tolerance scales with the default: 777 allows 0.0777, while a default of 0 allows
        // 1e-4.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), e.def, 1.0e-4f * std::max (1.0f, std::abs (e.def)));

        switch (e.kind)
        {
            case Kind::linear:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_EQ (range.interval, 0.0f);
                // A linear range puts 0.5 at the arithmetic mean, e.g. threshold -40..20 gives
                // -10. The tolerance scales with the span.
                EXPECT_NEAR (p->convertFrom0to1 (0.5f), 0.5f * (e.start + e.end), 1.0e-4f * (e.end - e.start));
                break;
            case Kind::log:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_EQ (range.interval, 0.0f);
                // A logarithmic range puts 0.5 at the geometric mean, e.g. ratio 2..10 gives
                // sqrt(20) ≈ 4.472. The tolerance scales with the upper end.
                EXPECT_NEAR (p->convertFrom0to1 (0.5f), std::sqrt (e.start * e.end), 1.0e-4f * e.end);
                break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices, e.choices);
                break;
            }
            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
            case Kind::integer:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr);
                break;
        }
    }
}

TEST (ParameterLayout, EdgeCases)
{
    // These are two separate holders, each with serial 0, and the default falls back to the range
    // start 1. The 12000 below is clamped to the range end 9999.
    EXPECT_EQ (LayoutHolder (0).tree.getParameter ("unitSerial")->convertFrom0to1 (
                   LayoutHolder (0).tree.getParameter ("unitSerial")->getDefaultValue()), 1.0f);
    LayoutHolder high (12000);
    auto* serial = high.tree.getParameter ("unitSerial");
    EXPECT_EQ (serial->convertFrom0to1 (serial->getDefaultValue()), 9999.0f);

    LayoutHolder holder (5);
    // scHpf defaults to its range start 19, so its normalised default is 0. threshold's -10 is the
    // midpoint of -40..20, so its normalised default is 0.5.
    EXPECT_EQ (holder.tree.getParameter ("scHpf")->getDefaultValue(), 0.0f);
    EXPECT_NEAR (holder.tree.getParameter ("threshold")->getDefaultValue(), 0.5f, 1.0e-6f);
    // These are the geometric means sqrt(2·10), sqrt(0.5·300), sqrt(0.05·10) and sqrt(19·500).
    EXPECT_NEAR (holder.tree.getParameter ("ratio")->convertFrom0to1 (0.5f), 4.472136f, 1.0e-4f);
    EXPECT_NEAR (holder.tree.getParameter ("attack")->convertFrom0to1 (0.5f), 12.247f, 1.0e-3f);
    EXPECT_NEAR (holder.tree.getParameter ("release")->convertFrom0to1 (0.5f), 0.7071f, 1.0e-4f);
    EXPECT_NEAR (holder.tree.getParameter ("scHpf")->convertFrom0to1 (0.5f), 97.47f, 1.0e-2f);
    // Log ranges map both ways without drift.
    for (float v : { 2.0f, 3.3f, 7.7f, 10.0f })
        EXPECT_NEAR (holder.tree.getParameter ("ratio")->convertFrom0to1 (holder.tree.getParameter ("ratio")->convertTo0to1 (v)), v, 1.0e-5f * v);

    // Texts come through the parameters, as a host sees them.
    EXPECT_EQ (holder.tree.getParameter ("threshold")->getText (1.0f, 10), "Off");
    // Serial 5 is shown zero-padded to four digits.
    EXPECT_EQ (holder.tree.getParameter ("unitSerial")->getCurrentValueAsText(), "0005");
    EXPECT_NEAR (holder.tree.getParameter ("attack")->getValueForText ("2 s"), 1.0f, 1.0e-6f); // held at 300 ms
}
