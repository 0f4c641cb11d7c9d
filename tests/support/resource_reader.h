#pragma once

// Reads the resources of a built program from its file, without running it:
// dialog templates, icon groups and version strings as plain values, so that
// tests can compare them field by field.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace resources {

// Chinese (Simplified, PRC), the one language the kit's programs have.
constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Loads a program's resources only; free it with FreeLibrary. nullptr on failure.
HMODULE LoadAsData(const std::string& windowsPath);

// The bytes of one resource in one language; empty when there is none.
std::string Resource(HMODULE module, LPCSTR type, LPCSTR name, WORD language = kChineseSimplified);

// One resource of a module: its type and name (numbers) and its language.
struct ResourceEntry {
    ULONG_PTR type;
    ULONG_PTR name;
    WORD language;
};

// Every resource of the module, in the order the module lists them.
std::vector<ResourceEntry> ListResources(HMODULE module);

// Reads little-endian fields one after another. Reading past the end gives
// zeros instead of failing, and Overran() says so afterwards.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes) : m_bytes(bytes) {}

    template <class T> T Get()
    {
        T value{};
        if (m_at + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    std::wstring String();         // UTF-16, up to and including its terminating zero
    std::wstring NameOrOrdinal();  // a string, or an ordinal written as "#n"
    void Skip(size_t bytes) { m_at += bytes; }
    void AlignToDword() { m_at = (m_at + 3) & ~size_t(3); }
    bool Overran() const { return m_at > m_bytes.size(); }

private:
    const std::string& m_bytes;
    size_t m_at = 0;
};

struct Control {
    uint32_t helpId = 0;  // always 0 in a classic DIALOG
    uint32_t style = 0, exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;  // IDC_STATIC reads as -1 in both kinds of template
    // Lower case; the predefined classes, often written as atoms, by name ("button").
    std::wstring className;
    std::wstring text;  // an ordinal, such as an icon's id, as "#n"
    uint16_t creationDataSize = 0;
};

struct Dialog {
    bool extended = false;  // DIALOGEX rather than DIALOG
    uint32_t helpId = 0;
    uint32_t style = 0, exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu, windowClass, caption;
    // The font, when the style has DS_SETFONT; weight, italic and charset only in a DIALOGEX.
    int pointSize = 0, weight = 0, italic = 0, charset = 0;
    std::wstring face;
    std::vector<Control> controls;
    bool overran = false;  // the template claimed more than its bytes hold
};

Dialog ParseDialog(const std::string& templateBytes);

// One image of an icon group, as the group's directory lists it.
struct IconEntry {
    int width = 0, height = 0, colourCount = 0, reserved = 0;
    int planes = 0, bitCount = 0;
    uint32_t bytesInResource = 0;
    int id = 0;  // the RT_ICON resource holding the image
};

struct IconGroup {
    int reserved = 0;
    int type = 0;  // 1 for icons
    std::vector<IconEntry> images;
};

IconGroup ParseIconGroup(const std::string& groupBytes);

// The whole version block of a file; empty when it has none.
std::vector<char> ReadVersionInfo(const std::string& windowsPath);
// nullptr when the block has no fixed part.
const VS_FIXEDFILEINFO* FixedFileInfo(const std::vector<char>& info);
// \VarFileInfo\Translation as words: language, code page, language, ...
std::vector<WORD> Translations(const std::vector<char>& info);
// One string of a StringFileInfo block such as "080404B0", without its
// terminating zero; nullopt when the block has no such name.
std::optional<std::wstring> VersionString(const std::vector<char>& info, const std::string& block,
                                          const std::string& name);

// A program's manifest as Windows reads it when it starts the program: the
// activation context made from its manifest resource (1), and what that
// context says. valid is false when Windows refuses the manifest.
struct Manifest {
    bool valid = false;
    // The windowsSettings: dpiAware (2005 namespace), dpiAwareness (2016);
    // "" when absent.
    std::wstring dpiAware, dpiAwareness;
    int runLevel = -1;  // ACTCTX_REQUESTED_RUN_LEVEL
    bool uiAccess = true;
    std::vector<GUID> supportedOs;  // the compatibility section's OS entries
};
Manifest ReadManifest(const std::string& windowsPath);

}  // namespace resources
