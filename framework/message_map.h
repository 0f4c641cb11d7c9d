#pragma once

#include <windows.h>

#include <cstddef>

class CCmdTarget;

// One entry of a message map: a window message, or (for WM_COMMAND) a
// notification code with a control identifier, and the member that handles it.
struct MessageMapEntry {
    UINT message;
    UINT code;
    UINT id;
    LRESULT (*invoke)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

// A class's table of entries, searched in order, then its base class's table.
struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
    size_t count;
};

namespace message_map_detail {

template <class Handler> struct Call;

template <class C> struct Call<void (C::*)()> {
    using Class = C;
    static LRESULT Invoke(C* target, void (C::*handler)(), WPARAM, LPARAM) {
        (target->*handler)();
        return 0;
    }
};

template <class C> struct Call<void (C::*)(UINT, LPARAM)> {
    using Class = C;
    static LRESULT Invoke(C* target, void (C::*handler)(UINT, LPARAM), WPARAM wParam, LPARAM lParam) {
        (target->*handler)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
};

template <class C, class Result> struct Call<Result (C::*)()> {
    using Class = C;
    static LRESULT Invoke(C* target, Result (C::*handler)(), WPARAM, LPARAM) {
        return (LRESULT)(target->*handler)();
    }
};

template <auto Handler>
LRESULT Invoke(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
    using C = Call<decltype(Handler)>;
    return C::Invoke(static_cast<typename C::Class*>(target), Handler, wParam, lParam);
}

}  // namespace message_map_detail

// A window message to a member: void f(), void f(UINT, LPARAM), or R f().
#define MAP_MESSAGE(message, handler) \
    MessageMapEntry{(message), 0, 0, &message_map_detail::Invoke<&handler>}
// A command notification (WM_COMMAND) from the control id to a member void f().
#define MAP_COMMAND(code, id, handler) \
    MessageMapEntry{WM_COMMAND, (code), static_cast<UINT>(id), &message_map_detail::Invoke<&handler>}

#define MAKE_MESSAGE_MAP(base, entries) \
    MessageMap{(base), (entries), sizeof(entries) / sizeof((entries)[0])}

// Anything that has a message map: the application and every window.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // The class's own table, chained to its base's.
    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap messageMap;

    // Searches the chain for the message; calls the first entry that matches.
    bool DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};
