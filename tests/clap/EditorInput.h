// The flags the test processor's editor reports in its "editorInput" parameter: what it has been
// given. Plain, so that the host's tests need nothing of the framework.
#pragma once

namespace claptest::editorInput
{
enum Flags
{
    pasteEnded = 1,   // a paste (the key 'v') is over
    textPasted = 2,   // and it brought text
    keyTyped = 4,     // the key 'a'
    pointerMoved = 8, // the pointer moved over the editor
};
} // namespace claptest::editorInput
