/*
 * Finds the handler for a message by walking the tables from the object's own class to its bases,
 * stopping at the first match.
 */
#include "framework/message_map.h"

const MessageMap CCmdTarget::messageMap = {nullptr, nullptr, 0};

const MessageMap* CCmdTarget::GetMessageMap() const
{
    return &messageMap;
}

static bool Matches(const MessageMapEntry& entry, UINT message, WPARAM wParam)
{
    if (entry.message != message)
        return false;
    if (message != WM_COMMAND)
        return true;
    // wParam carries only the low 16 bits of a control id, so an entry with id -1 (0xFFFFFFFF)
    // must be cut to 0xFFFF to match.
    return HIWORD(wParam) == entry.code && LOWORD(wParam) == LOWORD(entry.id);
}

bool CCmdTarget::DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (size_t i = 0; i < map->count; ++i) {
            const MessageMapEntry& entry = map->entries[i];
            if (Matches(entry, message, wParam)) {
                LRESULT handled = entry.invoke(this, wParam, lParam);
                if (result)
                    *result = handled;
                return true;
            }
        }
    }
    return false;
}
