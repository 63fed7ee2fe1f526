// Another program on the X display the framework uses, as tests need one: a connection of its own
// that owns selections (CLIPBOARD, PRIMARY, XdndSelection) and serves their text in one piece or,
// when it is larger than a piece, by incremental transfer (INCR), on a thread of its own, since a
// paste waits for the owner on the message thread; and a second connection that drags onto a
// window as an XDND source, from the test's thread, reading the target's answers. Needs DISPLAY;
// a program that uses it compiles OtherXClient.cpp and links X11. Xlib's names stay out of this
// header (its macros would clash with the framework's, KeyPress among them): windows and atoms
// are X ids. LoopServedSelectionOwner owns a selection on a connection answered only from the
// caller's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvast::test
{
class OtherXClient
{
public:
    using XId = unsigned long;

    // A client message as the source window received it.
    struct Message
    {
        XId window = 0; // the sender, l[0]
        long l[5] {};
    };

    OtherXClient();
    ~OtherXClient();
    OtherXClient (const OtherXClient&) = delete;
    OtherXClient& operator= (const OtherXClient&) = delete;

    bool isOpen() const;

    // Takes the selection, offering `bytes` as `type` and as nothing else (TARGETS names it);
    // more than `pieceBytes` go by INCR in pieces of that size. True once the server says it is
    // this client's.
    bool own (const std::string& selection, std::string bytes, const std::string& type = "UTF8_STRING",
              std::size_t pieceBytes = 65536);

    // Gives the selection up: no program holds it any more. True once the server says so.
    bool release (const std::string& selection);

    // Incremental transfers served to their end (the empty piece that ends one was taken).
    int finishedTransfers() const;

    // From now on a request made with another time than `time` is refused, as an owner that
    // checks it does (0: every request is answered, as at first).
    void answerOnlyRequestsAt (unsigned long time);

    // From now on an incremental transfer holds its next piece back for `ms` milliseconds once
    // it has sent `pieces` pieces: an owner that stalls in the middle.
    void stallTransfersAfter (int pieces, int ms);

    // From now on each request is answered `ms` milliseconds after it came, as a busy program
    // answers (0: at once, as at first; -1: never).
    void answerAfter (int ms);

    // The target of each request received since the last call, in order ("UTF8_STRING",
    // "STRING", ...). What a requestor's round trip finished before the call had sent is there.
    std::vector<std::string> takeRequests();

    // When the last answer was in the server's hands (the requestor's connection has it).
    std::optional<std::chrono::steady_clock::time_point> lastAnswerTime();

    // Moves the pointer to (x, y) in `window` and sends the window a press of the key 'a', as
    // a user does; returns once the server has them.
    void moveAndPress (XId window, int x, int y);

    // Sends the window a press of `key` (a keysym's name: "v"), as moveAndPress does; returns once
    // the server has it. No modifier comes with it: the framework reads those from the keyboard.
    void press (XId window, const char* key);

    // What moveAndPress does, on the next request it gets, before it answers; it then answers
    // `delayMs` milliseconds later: what a user does while a paste waits for this owner.
    void moveAndPressBeforeNextAnswer (XId window, int x, int y, int delayMs);

    // The XDND version a window announces in its XdndAware property; -1 when it has none.
    int dndVersionOf (XId target);

    // Sends an XDND message from the source window to the target: `kind` is "XdndEnter",
    // "XdndPosition", "XdndDrop" or "XdndLeave"; l[0] is the source window, the rest as given.
    void send (XId target, const char* kind, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0);

    // The next message of that kind the source window received, if one came.
    std::optional<Message> received (const char* kind);

    // The program that drags goes away in the middle of a drag: its source window is destroyed
    // and no one holds XdndSelection any more. True once the server has both.
    bool abandonDrag();

    XId atom (const char* name);
    std::string atomName (XId atom); // "None" for 0

private:
    struct Connections;
    std::unique_ptr<Connections> x;
};

// A selection owner on a connection of its own that answers only when serve() is called, on the
// thread that calls it: hooked into a message loop, as a host's own text fields or a second
// module's copy of the framework in the same process are, it answers only from that loop.
class LoopServedSelectionOwner
{
public:
    LoopServedSelectionOwner();
    ~LoopServedSelectionOwner();
    LoopServedSelectionOwner (const LoopServedSelectionOwner&) = delete;
    LoopServedSelectionOwner& operator= (const LoopServedSelectionOwner&) = delete;

    bool isOpen() const;
    int connectionNumber() const;

    // Takes the selection, offering `utf8` as UTF8_STRING. True once the server says it is ours.
    bool own (const std::string& selection, const std::string& utf8);

    // Answers every request that has come; returns how many it answered.
    int serve();

    // The target of each request received since the last call, in order, those that came
    // before a round trip of this connection among them (they are answered too).
    std::vector<std::string> takeRequests();

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
} // namespace morvast::test
