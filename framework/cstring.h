#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
// LoadString is a macro there (LoadStringA): the same name must reach the
// member's declaration, definition and every call.
#include <windows.h>
#endif

// A narrow, zero-terminated byte string in the ANSI code page. Nothing here
// converts between character sets.
class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* bytes, size_t length) : m_text(bytes, length) {}

    operator const char*() const { return m_text.c_str(); }
    const char* GetString() const { return m_text.c_str(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }

    CString& operator=(const char* text) { m_text = text ? text : ""; return *this; }
    CString& operator+=(const char* text) { m_text += text ? text : ""; return *this; }
    bool operator==(const char* text) const { return m_text == (text ? text : ""); }
    bool operator!=(const char* text) const { return !(*this == text); }

    // printf-style, with no length limit of its own.
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // The string resource of the program's module; empty when it is missing.
    // Windows only.
    bool LoadString(unsigned int id);

    // Room for length bytes plus the zero byte, for APIs that write into it.
    char* GetBuffer(int length);
    void ReleaseBuffer(int length = -1);

private:
    std::string m_text;
};
