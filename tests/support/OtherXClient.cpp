/*
 * Gives tests a second and third X client: one connection owns selections and answers requests for
 * them on a thread of its own, the other acts as a drag source that sends and reads client
 * messages from the test thread. Calls that touch the owning connection go through onServer, which
 * queues a task for the serving thread and waits until it has run, so the owner's state is only
 * ever touched by that thread. Offers larger than their piece size go out in INCR pieces, each
 * sent when the requestor deletes the previous one. Options can refuse, delay or stall answers, or
 * slip a pointer move and key press in before one. LoopServedSelectionOwner owns selections
 * without a thread: the test calls serve() from its own loop.
 */
#include "support/OtherXClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

namespace morvast::test
{
// The owner connection is served only by the serving thread and the source connection only by the
// test thread; the two threads share just the task queue and the atomics.
struct OtherXClient::Connections
{
    struct Offer
    {
        Atom type;
        std::shared_ptr<const std::string> bytes;
        // At least 1, as own() clamps it: a piece of 0 bytes would read as the empty piece that
        // ends a transfer.
        size_t piece;
    };

    // One INCR transfer under way, found again by its requestor window and property.
    struct Transfer
    {
        Window requestor;
        Atom property, type;
        std::shared_ptr<const std::string> bytes;
        // sent counts bytes written so far; ended is set once the empty piece is written, which
        // ends the transfer when the requestor deletes it.
        size_t piece, sent = 0;
        bool ended = false;
        int pieces = 0;                                 // pieces sent
        bool held = false, stalled = false;             // held back now; held back once already
        std::chrono::steady_clock::time_point heldUntil {};
    };

    // A pointer warp to (x, y) in window and a key press, then a wait of delayMs before the answer
    // goes out.
    struct MoveAndPress
    {
        Window window;
        int x, y, delayMs;
    };

    // Builds a synthetic KeyPress whose keycode comes from the owner connection's keyboard map;
    // XKeysymToKeycode gives 0 for a keysym with no key.
    void press (Window window, KeySym key)
    {
        XEvent event {};
        event.xkey.type = KeyPress;
        event.xkey.display = owner;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow (owner);
        event.xkey.time = CurrentTime;
        event.xkey.keycode = XKeysymToKeycode (owner, key);
        event.xkey.same_screen = True;
        XSendEvent (owner, window, False, KeyPressMask, &event);
    }

    Display* owner = nullptr;  // the serving thread's
    Display* source = nullptr; // the test thread's
    Window ownerWindow = 0, sourceWindow = 0;
    std::map<Atom, Offer> offers;    // serving thread only
    std::vector<Transfer> transfers; // serving thread only
    unsigned long requiredTime = 0;  // serving thread only
    int stallPieces = 0, stallMs = 0; // serving thread only
    std::optional<MoveAndPress> beforeNextAnswer; // serving thread only
    int answerDelayMs = 0;                        // serving thread only; < 0: never answer
    std::vector<std::string> requested;           // serving thread only: each request's target
    std::optional<std::chrono::steady_clock::time_point> answeredAt; // serving thread only
    // Guards only tasks; stop and finished are atomics, and every other member is used only on the
    // serving thread.
    std::mutex tasksLock;
    std::vector<std::function<void()>> tasks;
    std::atomic<bool> stop { false };
    // Completed INCR transfers; read from the test thread without the lock.
    std::atomic<int> finished { 0 };
    std::thread server;

    // When either connection fails to open, no windows or thread are made and isOpen() is false.
    // The 1x1 windows are never mapped: they only give the owner and the drag source a window.
    Connections()
    {
        owner = XOpenDisplay (nullptr);
        source = XOpenDisplay (nullptr);
        if (owner == nullptr || source == nullptr)
            return;
        ownerWindow = XCreateSimpleWindow (owner, DefaultRootWindow (owner), 0, 0, 1, 1, 0, 0, 0);
        sourceWindow = XCreateSimpleWindow (source, DefaultRootWindow (source), 0, 0, 1, 1, 0, 0, 0);
        XSync (owner, False);
        XSync (source, False);
        // Started last, once owner and ownerWindow are set, since serve() reads them at once.
        server = std::thread ([this] { serve(); });
    }

    ~Connections()
    {
        // serve() checks stop on each turn, and a turn waits at most 5 ms for input, so the join
        // returns soon.
        stop = true;
        if (server.joinable())
            server.join();
        // Closed only after the join, when the serving thread no longer uses either connection.
        if (source != nullptr)
            XCloseDisplay (source);
        if (owner != nullptr)
            XCloseDisplay (owner);
    }

    // Runs `task` on the serving thread and returns its answer.
    bool onServer (std::function<bool()> task)
    {
        // 0 while the task is queued; 1 or 2 once it has answered true or false.
        auto done = std::make_shared<std::atomic<int>> (0);
        {
            std::lock_guard<std::mutex> lock (tasksLock);
            tasks.push_back ([task, done] { done->store (task() ? 1 : 2); });
        }
        // Spins until the serving thread has run the task, so this must not be called from that
        // thread. Public callers check isOpen() first, because without a thread it would never
        // return.
        while (done->load() == 0)
            std::this_thread::yield();
        return done->load() == 1;
    }

    // Each turn runs queued tasks, handles pending events, resumes held transfers whose time has
    // come, flushes, then waits up to 5 ms for input, so a queued task waits at most about one
    // turn.
    void serve()
    {
        while (! stop)
        {
            std::vector<std::function<void()>> due;
            {
                std::lock_guard<std::mutex> lock (tasksLock);
                // Swapped out so the tasks run outside the lock and onServer can queue more
                // meanwhile.
                due.swap (tasks);
            }
            for (auto& task : due)
                task();
            handlePending();
            const auto now = std::chrono::steady_clock::now();
            for (auto& t : transfers)
                if (t.held && now >= t.heldUntil)
                {
                    t.held = false;
                    sendPiece (t);
                }
            XFlush (owner);
            pollfd fd { ConnectionNumber (owner), POLLIN, 0 };
            ::poll (&fd, 1, 5);
        }
    }

    // Drains only events already queued. SelectionClear drops the offer once another client takes
    // the selection, so later requests are refused. PropertyDelete means the requestor has read a
    // piece.
    void handlePending()
    {
        while (XPending (owner) > 0)
        {
            XEvent event;
            XNextEvent (owner, &event);
            if (event.type == SelectionRequest)
                answer (event.xselectionrequest);
            else if (event.type == SelectionClear)
                offers.erase (event.xselectionclear.selection);
            else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
                sendNextPiece (event.xproperty.window, event.xproperty.atom);
        }
    }

    std::string nameOf (Atom atom)
    {
        char* name = atom != None ? XGetAtomName (owner, atom) : nullptr;
        std::string result = name != nullptr ? name : "None";
        if (name != nullptr)
            XFree (name);
        return result;
    }

    // The target is recorded before anything else, so a request is counted even when answerDelayMs
    // < 0 leaves it unanswered. Any delay and the one-shot move and press come before the reply.
    void answer (const XSelectionRequestEvent& request)
    {
        requested.push_back (nameOf (request.target));
        if (answerDelayMs < 0)
            return;
        if (answerDelayMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (answerDelayMs));
        if (beforeNextAnswer)
        {
            const auto m = *beforeNextAnswer;
            beforeNextAnswer.reset();
            moveAndPress (m);
            std::this_thread::sleep_for (std::chrono::milliseconds (m.delayMs));
        }

        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = owner;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None; // refused
        // A requestor may leave the property None; the target atom then serves as the property,
        // following the ICCCM.
        const Atom property = request.property != None ? request.property : request.target;

        // With requiredTime 0 every request is answered. Otherwise only requests carrying exactly
        // that time get data: after answerOnlyRequestsAt(1234), a request at CurrentTime (0) is
        // refused.
        const bool timeAnswered = requiredTime == 0 || request.time == requiredTime;
        if (const auto offer = offers.find (request.selection); offer != offers.end() && timeAnswered)
        {
            const auto& o = offer->second;
            // TARGETS answers two 32-bit atoms: TARGETS itself and the offer's one type.
            if (request.target == XInternAtom (owner, "TARGETS", False))
            {
                const Atom targets[] { XInternAtom (owner, "TARGETS", False), o.type };
                XChangeProperty (owner, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (targets), 2);
                reply.xselection.property = property;
            }
            else if (request.target == o.type && o.bytes->size() <= o.piece)
            {
                XChangeProperty (owner, request.requestor, property, o.type, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (o.bytes->data()), (int) o.bytes->size());
                reply.xselection.property = property;
            }
            else if (request.target == o.type)
            {
                // INCR: the size first; each piece once the requestor deleted the one before.
                XSelectInput (owner, request.requestor, PropertyChangeMask);
                // A long, because Xlib passes format-32 data as an array of long.
                const long size = (long) o.bytes->size();
                XChangeProperty (owner, request.requestor, property, XInternAtom (owner, "INCR", False), 32,
                                 PropModeReplace, reinterpret_cast<const unsigned char*> (&size), 1);
                // No piece is sent here; the requestor deleting the INCR property triggers the
                // first one. For 10000 bytes with 4096-byte pieces, the pieces are 4096, 4096,
                // 1808, then an empty one.
                transfers.push_back (Transfer { request.requestor, property, o.type, o.bytes, o.piece });
                reply.xselection.property = property;
            }
        }
        XSendEvent (owner, request.requestor, False, NoEventMask, &reply);
        // Once the server has the answer, the requestor's connection has it too.
        XSync (owner, False);
        // Set for refusals too, after the XSync, so it marks when the server had the reply.
        answeredAt = std::chrono::steady_clock::now();
    }

    void moveAndPress (const MoveAndPress& m)
    {
        // The warp is absolute to (x, y) within the window; the XSync below gets both the warp and
        // the press to the server before the caller goes on.
        XWarpPointer (owner, None, m.window, 0, 0, 0, 0, m.x, m.y);
        press (m.window, XK_a);
        XSync (owner, False);
    }

    // Deletions of properties that belong to no transfer are ignored.
    void sendNextPiece (Window window, Atom property)
    {
        const auto t = std::find_if (transfers.begin(), transfers.end(), [&] (const Transfer& x) {
            return x.requestor == window && x.property == property;
        });
        if (t == transfers.end())
            return;
        // The PropertyDelete of the empty piece: the owner stops listening on the requestor window
        // and counts the transfer as finished.
        if (t->ended)
        {
            // The requestor took the empty piece: the transfer is over.
            transfers.erase (t);
            XSelectInput (owner, window, NoEventMask);
            ++finished;
            return;
        }
        // Holds each transfer at most once, when its stallPieces-th piece has been read. With
        // stallPieces 2, the third piece waits stallMs, then serve() sends it.
        if (stallPieces > 0 && t->pieces == stallPieces && ! t->stalled)
        {
            t->held = t->stalled = true;
            t->heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (stallMs);
            return;
        }
        sendPiece (*t);
    }

    void sendPiece (Transfer& t)
    {
        // Once every byte is sent the remaining count is 0, so this writes the empty property that
        // ends the transfer.
        const size_t size = std::min (t.piece, t.bytes->size() - t.sent);
        XChangeProperty (owner, t.requestor, t.property, t.type, 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (t.bytes->data() + t.sent), (int) size);
        t.sent += size;
        t.ended = size == 0;
        ++t.pieces;
    }
};

OtherXClient::OtherXClient() : x (std::make_unique<Connections>()) {}

OtherXClient::~OtherXClient() = default;

bool OtherXClient::isOpen() const { return x->owner != nullptr && x->source != nullptr; }

// The bytes are shared, so a transfer already under way keeps its own copy when the selection is
// offered again. Returns whether the server now names ownerWindow as the owner.
bool OtherXClient::own (const std::string& selection, std::string bytes, const std::string& type, std::size_t pieceBytes)
{
    if (! isOpen())
        return false;
    auto text = std::make_shared<const std::string> (std::move (bytes));
    auto* c = x.get();
    return c->onServer ([=] {
        const Atom atom = XInternAtom (c->owner, selection.c_str(), False);
        c->offers[atom] = Connections::Offer { XInternAtom (c->owner, type.c_str(), False), text,
                                               std::max<std::size_t> (1, pieceBytes) };
        XSetSelectionOwner (c->owner, atom, c->ownerWindow, CurrentTime);
        return XGetSelectionOwner (c->owner, atom) == c->ownerWindow;
    });
}

bool OtherXClient::release (const std::string& selection)
{
    if (! isOpen())
        return false;
    auto* c = x.get();
    return c->onServer ([=] {
        const Atom atom = XInternAtom (c->owner, selection.c_str(), False);
        c->offers.erase (atom);
        XSetSelectionOwner (c->owner, atom, None, CurrentTime);
        return XGetSelectionOwner (c->owner, atom) == None;
    });
}

// Read without a round trip to the serving thread.
int OtherXClient::finishedTransfers() const { return x->finished.load(); }

void OtherXClient::answerOnlyRequestsAt (unsigned long time)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] { c->requiredTime = time; return true; });
}

void OtherXClient::stallTransfersAfter (int pieces, int ms)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] { c->stallPieces = pieces; c->stallMs = ms; return true; });
}

void OtherXClient::answerAfter (int ms)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] { c->answerDelayMs = ms; return true; });
}

// XSync first, so events the server already holds for the owner are queued and answered before the
// list is taken; the list is then emptied.
std::vector<std::string> OtherXClient::takeRequests()
{
    auto* c = x.get();
    std::vector<std::string> taken;
    if (isOpen())
        c->onServer ([&] {
            XSync (c->owner, False);
            c->handlePending();
            taken.swap (c->requested);
            return true;
        });
    return taken;
}

// Empty until some request has been answered or refused.
std::optional<std::chrono::steady_clock::time_point> OtherXClient::lastAnswerTime()
{
    auto* c = x.get();
    std::optional<std::chrono::steady_clock::time_point> at;
    if (isOpen())
        c->onServer ([&] { at = c->answeredAt; return true; });
    return at;
}

void OtherXClient::moveAndPress (XId window, int px, int py)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] { c->moveAndPress ({ (Window) window, px, py, 0 }); return true; });
}

void OtherXClient::press (XId window, const char* key)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] {
            c->press ((Window) window, XStringToKeysym (key));
            XSync (c->owner, False);
            return true;
        });
}

// One-shot: the next request that is answered uses it and clears it; requests left unanswered
// while answerDelayMs < 0 do not.
void OtherXClient::moveAndPressBeforeNextAnswer (XId window, int px, int py, int delayMs)
{
    auto* c = x.get();
    if (isOpen())
        c->onServer ([=] { c->beforeNextAnswer = Connections::MoveAndPress { (Window) window, px, py, delayMs }; return true; });
}

// Reads XdndAware as one 32-bit ATOM item, which Xlib hands back as a long. Gives -1 when the
// property is missing or has another shape.
int OtherXClient::dndVersionOf (XId target)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    int version = -1;
    if (XGetWindowProperty (x->source, target, atom ("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &left,
                            &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        version = (int) *reinterpret_cast<const unsigned long*> (data);
    if (data != nullptr)
        XFree (data);
    return version;
}

// In XDND style, l[0] always carries the source window and the four longs follow. The flush sends
// the message at once.
void OtherXClient::send (XId target, const char* kind, long l1, long l2, long l3, long l4)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = x->source;
    event.xclient.window = target;
    event.xclient.message_type = atom (kind);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) x->sourceWindow;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent (x->source, target, False, NoEventMask, &event);
    XFlush (x->source);
}

// XCheckTypedWindowEvent removes each client message it returns, so messages of other kinds met
// before a match are dropped. Only the first match is returned.
std::optional<OtherXClient::Message> OtherXClient::received (const char* kind)
{
    XEvent event;
    while (XCheckTypedWindowEvent (x->source, x->sourceWindow, ClientMessage, &event))
        if (event.xclient.message_type == atom (kind))
        {
            Message m;
            m.window = (XId) event.xclient.data.l[0];
            std::copy (event.xclient.data.l, event.xclient.data.l + 5, m.l);
            return m;
        }
    return std::nullopt;
}

// Destroying the source window makes it vanish for the target, then XdndSelection is released
// through the owner. Clearing sourceWindow makes a second call return false.
bool OtherXClient::abandonDrag()
{
    if (! isOpen() || x->sourceWindow == 0)
        return false;
    XDestroyWindow (x->source, x->sourceWindow);
    XSync (x->source, False);
    x->sourceWindow = 0;
    return release ("XdndSelection");
}

OtherXClient::XId OtherXClient::atom (const char* name) { return XInternAtom (x->source, name, False); }

std::string OtherXClient::atomName (XId a)
{
    if (a == None)
        return "None";
    char* name = XGetAtomName (x->source, a);
    std::string result = name != nullptr ? name : "?";
    if (name != nullptr)
        XFree (name);
    return result;
}

//==============================================================================
struct LoopServedSelectionOwner::Connection
{
    // A single connection with no thread: it answers only while the test calls serve() or
    // takeRequests().
    Display* display = nullptr;
    Window window = 0;
    std::map<Atom, std::string> offers;
    std::vector<std::string> requested;

    Connection()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        XSync (display, False);
    }

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

LoopServedSelectionOwner::LoopServedSelectionOwner() : x (std::make_unique<Connection>()) {}

LoopServedSelectionOwner::~LoopServedSelectionOwner() = default;

bool LoopServedSelectionOwner::isOpen() const { return x->display != nullptr; }

// The connection's file descriptor, for a test loop to poll; -1 when not open.
int LoopServedSelectionOwner::connectionNumber() const { return isOpen() ? ConnectionNumber (x->display) : -1; }

bool LoopServedSelectionOwner::own (const std::string& selection, const std::string& utf8)
{
    if (! isOpen())
        return false;
    const Atom atom = XInternAtom (x->display, selection.c_str(), False);
    x->offers[atom] = utf8;
    XSetSelectionOwner (x->display, atom, x->window, CurrentTime);
    return XGetSelectionOwner (x->display, atom) == x->window;
}

// Handles only events already queued and counts every request, refused ones included. Only a
// UTF8_STRING target gets data; every other target, TARGETS among them, is refused.
int LoopServedSelectionOwner::serve()
{
    int answered = 0;
    while (isOpen() && XPending (x->display) > 0)
    {
        XEvent event;
        XNextEvent (x->display, &event);
        if (event.type != SelectionRequest)
            continue;
        const auto& request = event.xselectionrequest;
        char* target = XGetAtomName (x->display, request.target);
        x->requested.push_back (target != nullptr ? target : "None");
        if (target != nullptr)
            XFree (target);
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = x->display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        const auto offer = x->offers.find (request.selection);
        if (offer != x->offers.end() && request.target == XInternAtom (x->display, "UTF8_STRING", False))
        {
            const Atom property = request.property != None ? request.property : request.target;
            XChangeProperty (x->display, request.requestor, property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (offer->second.data()), (int) offer->second.size());
            reply.xselection.property = property;
        }
        XSendEvent (x->display, request.requestor, False, NoEventMask, &reply);
        ++answered;
    }
    // Without the flush, the replies could stay in Xlib's output buffer after this returns.
    if (isOpen())
        XFlush (x->display);
    return answered;
}

std::vector<std::string> LoopServedSelectionOwner::takeRequests()
{
    if (isOpen())
    {
        // The XSync round trip brings in requests the server already holds, so serve() answers and
        // records them before the list is handed over.
        XSync (x->display, False);
        serve();
    }
    std::vector<std::string> taken;
    taken.swap (x->requested);
    return taken;
}
} // namespace morvast::test
