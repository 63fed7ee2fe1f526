// The test hosts' X error handler, as a desktop host keeps one. Xlib has one error handler per
// process, and its default one ends the process on the first error it reports. A plug-in's
// windows and the host's share that handler, and errors come in the ordinary course of things (a
// query of a window that another client or thread has just destroyed), so a desktop host installs
// a handler that lets the call fail and goes on. The framework installs its own only in a
// standalone application, not in a plug-in nor in a host without one. Each copy of it, as its
// window system starts, checks for shared memory under a trap handler of its own and then puts
// back the handler it found; a VST3 plug-in's copy does so on a message thread of its own, so two
// copies starting at once can leave one copy's trap installed, pointing into a module that may be
// unloaded later. The hosts therefore install theirs before anything else and put it back after
// each step in which a window system may start or stop.
#pragma once

namespace morvast::testhost
{
// Installs the hosts' handler, or puts it back where something replaced it since.
void keepXErrorHandler();

// How many X errors the handler has seen in this process, on any connection.
long xErrorsSeen();

// Makes one X error on a connection of its own to the display named by DISPLAY: asks for the
// tree of a window it has just destroyed. True when the query failed as it must and the process
// is still here to say so; false when there is no display.
bool queryWindowThatIsGone();
} // namespace morvast::testhost
