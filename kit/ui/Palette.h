#pragma once

#include <juce_graphics/juce_graphics.h>

// The kit's named colours. Every kit component and the product's panel draw with these; they
// never change while the process runs.
namespace vellun::palette
{
inline const juce::Colour navy { 0xFF172036 };
inline const juce::Colour night { 0xFF0E1424 };
inline const juce::Colour indigo { 0xFF222D48 };
inline const juce::Colour slate { 0xFF323E5C };
inline const juce::Colour amber { 0xFFE4A43C };   // the accent
inline const juce::Colour butter { 0xFFF5DEAE };  // highlighted text
inline const juce::Colour paper { 0xFFF4F1EA };   // primary text
inline const juce::Colour mist { 0xFFB3B9C6 };    // secondary text
inline const juce::Colour dusk { 0xFF68728A };
inline const juce::Colour steel2 { 0xFF8C95A8 };
inline const juce::Colour steel { 0xFF8C95A8 };
inline const juce::Colour silver { 0xFFD5D8DF };
inline const juce::Colour pewter { 0xFF4A5672 };
inline const juce::Colour frost { 0xFFEBECEF };
inline const juce::Colour cream { 0xFFF3EAD3 };   // tooltip background
inline const juce::Colour ink { 0xFF1D1A10 };     // tooltip text
inline const juce::Colour cobalt { 0xFF1A5BA8 };
inline const juce::Colour tan { 0xFFC7AE80 };
inline const juce::Colour soot { 0xFF1F1C1A };
inline const juce::Colour orange { 0xFFFF8A2A };
} // namespace vellun::palette
