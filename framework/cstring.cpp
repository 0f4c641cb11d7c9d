#include "framework/cstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list counting;
    va_copy(counting, args);
    int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    // A separate result: an argument may be this string's own text.
    std::string result;
    if (length > 0) {
        result.resize(static_cast<size_t>(length));
        std::vsnprintf(&result[0], result.size() + 1, format, args);
    }
    va_end(args);
    m_text.swap(result);
}

#ifdef _WIN32
bool CString::LoadString(unsigned int id)
{
    // LoadStringA cuts a text that does not fit before a whole character,
    // which may leave a byte or more unused: only a buffer with room to spare
    // for the widest character is known to hold all of it. A string resource
    // has at most 65535 UTF-16 units, at most 4 bytes each.
    const int kWidestCharacter = 4;
    HINSTANCE module = ::GetModuleHandleA(nullptr);
    std::string buffer(256, '\0');
    for (;;) {
        int size = static_cast<int>(buffer.size());
        int copied = ::LoadStringA(module, id, &buffer[0], size);
        if (copied <= 0) {
            m_text.clear();
            return false;
        }
        if (copied < size - kWidestCharacter || size > 65535 * kWidestCharacter) {
            buffer.resize(static_cast<size_t>(copied));
            m_text.swap(buffer);
            return true;
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}
#endif

char* CString::GetBuffer(int length)
{
    if (length > GetLength())
        m_text.resize(static_cast<size_t>(length));
    return &m_text[0];
}

void CString::ReleaseBuffer(int length)
{
    if (length < 0)
        length = static_cast<int>(std::strlen(m_text.c_str()));
    m_text.resize(static_cast<size_t>(length));
}
