/*
 * Turns what is stored in a program file into plain values along two routes. Dialogs and icon
 * groups are decoded by hand: a caller loads the module, copies out one resource's bytes, and
 * passes them to a parser that walks them once, front to back, with a ByteReader. Version data and
 * the manifest are left to Windows, which parses them from the file's path. The reader refers to
 * the caller's bytes and the fixed version data points into the caller's block, so both must
 * outlive their use.
 */
#include "tests/support/resource_reader.h"

#include <cwchar>
#include <cwctype>

namespace resources {

HMODULE LoadAsData(const std::string& windowsPath)
{
    // Loaded with these flags the module runs no entry point and resolves no imports; the handle
    // serves for resource lookups, not for calling into the module.
    return LoadLibraryExA(windowsPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

std::string Resource(HMODULE module, LPCSTR type, LPCSTR name, WORD language)
{
    HRSRC found = FindResourceExA(module, type, name, language);
    if (!found)
        return {};
    // A failed load passes through LockResource as null, so the one check below covers both calls.
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    if (!bytes)
        return {};
    // The explicit size keeps the zero bytes that binary resources contain, and the copy stays
    // valid after the module is freed.
    return std::string(bytes, SizeofResource(module, found));
}

std::vector<ResourceEntry> ListResources(HMODULE module)
{
    std::vector<ResourceEntry> entries;
    // Three enumerations are nested: types, then the names of a type, then the languages of a
    // name. The lambdas capture nothing because they must convert to C callbacks, so the vector's
    // address travels through the context argument. Returning TRUE, or the inner call's result,
    // keeps the listing going.
    EnumResourceTypesA(
        module,
        [](HMODULE module, LPSTR type, LONG_PTR context) CALLBACK -> BOOL {
            return EnumResourceNamesA(
                module, type,
                [](HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) CALLBACK -> BOOL {
                    return EnumResourceLanguagesA(
                        module, type, name,
                        [](HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR context) CALLBACK -> BOOL {
                            // An integer identifier arrives as a pointer whose value is the
                            // number, so the cast recovers it: RT_DIALOG becomes 5.
                            reinterpret_cast<std::vector<ResourceEntry>*>(context)->push_back(
                                {reinterpret_cast<ULONG_PTR>(type), reinterpret_cast<ULONG_PTR>(name), language});
                            return TRUE;
                        },
                        context);
                },
                context);
        },
        reinterpret_cast<LONG_PTR>(&entries));
    return entries;
}

std::wstring ByteReader::String()
{
    std::wstring text;
    // Past the end Get gives zero, so text without a terminator still ends the loop.
    while (wchar_t c = Get<wchar_t>())
        text += c;
    return text;
}

std::wstring ByteReader::NameOrOrdinal()
{
    // The first word decides the form. 0xFFFF announces an ordinal, so the words FFFF 0080 give
    // "#128". Any other word is already the first character, so the position goes back before the
    // string is read; a lone zero word thus gives an empty string.
    if (Get<WORD>() == 0xFFFF)
        return L"#" + std::to_wstring(Get<WORD>());
    m_at -= sizeof(WORD);
    return String();
}

namespace {

// Templates may name the predefined classes by atom or by name, in any case;
// one lower-case name for each makes them comparable.
std::wstring ClassName(std::wstring name)
{
    static const wchar_t* const kPredefined[] = {L"button", L"edit", L"static", L"listbox", L"scrollbar", L"combobox"};
    // "#128" gives index 0, "button", and "#133" gives index 5, "combobox". Any other ordinal
    // keeps its "#n" form, which lower-casing leaves alone.
    for (int atom = 0x80; atom <= 0x85; ++atom)
        if (name == L"#" + std::to_wstring(atom))
            return kPredefined[atom - 0x80];
    for (wchar_t& c : name)
        c = wchar_t(std::towlower(c));
    return name;
}

// Coordinates are signed, so the word 0xFFFF reads as -1. Each read is its own statement because
// the order of the reads decides which field gets which word.
void ReadRectangle(ByteReader& in, int& x, int& y, int& cx, int& cy)
{
    x = in.Get<int16_t>();
    y = in.Get<int16_t>();
    cx = in.Get<int16_t>();
    cy = in.Get<int16_t>();
}

}  // namespace

// Each read moves the position, so the order of the statements is the layout of the template:
// moving or leaving out one read shifts every field after it.
Dialog ParseDialog(const std::string& templateBytes)
{
    ByteReader in(templateBytes);
    Dialog dialog;
    // A DIALOGEX starts with version 1 and 0xFFFF; a DIALOG with its style.
    uint16_t first = in.Get<uint16_t>();
    uint16_t second = in.Get<uint16_t>();
    dialog.extended = first == 1 && second == 0xFFFF;
    if (dialog.extended) {
        dialog.helpId = in.Get<uint32_t>();
        dialog.exStyle = in.Get<uint32_t>();
        dialog.style = in.Get<uint32_t>();
    } else {
        // The two words already read are the halves of the style, low half first: 0x00C8 and
        // 0x80C8 give 0x80C800C8. Widening before the shift keeps the top bit out of a signed int.
        dialog.style = first | (uint32_t(second) << 16);
        dialog.exStyle = in.Get<uint32_t>();
    }
    int count = in.Get<uint16_t>();
    ReadRectangle(in, dialog.x, dialog.y, dialog.cx, dialog.cy);
    dialog.menu = in.NameOrOrdinal();
    dialog.windowClass = in.NameOrOrdinal();
    dialog.caption = in.String();
    // The font fields are present only when this bit is set; reading them without it would consume
    // the first control's bytes.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = in.Get<uint16_t>();
        if (dialog.extended) {
            dialog.weight = in.Get<uint16_t>();
            dialog.italic = in.Get<uint8_t>();
            dialog.charset = in.Get<uint8_t>();
        }
        dialog.face = in.String();
    }
    // A count larger than the data stops here once the end is passed. The control during which
    // that happened is still added, with zeros for what was missing.
    for (int i = 0; i < count && !in.Overran(); ++i) {
        // Controls start at multiples of four counted from the start of the template: position 50
        // moves to 52, and 52 stays.
        in.AlignToDword();
        Control control;
        if (dialog.extended) {
            control.helpId = in.Get<uint32_t>();
            control.exStyle = in.Get<uint32_t>();
            control.style = in.Get<uint32_t>();
        } else {
            control.style = in.Get<uint32_t>();
            control.exStyle = in.Get<uint32_t>();
        }
        ReadRectangle(in, control.x, control.y, control.cx, control.cy);
        // The id takes four bytes in the extended form and two in the classic one. Both are read
        // as signed, so 0xFFFFFFFF and 0xFFFF agree on -1.
        control.id = dialog.extended ? int(in.Get<int32_t>()) : int(in.Get<int16_t>());
        control.className = ClassName(in.NameOrOrdinal());
        control.text = in.NameOrOrdinal();
        control.creationDataSize = in.Get<uint16_t>();
        in.Skip(control.creationDataSize);
        dialog.controls.push_back(control);
    }
    dialog.overran = in.Overran();
    return dialog;
}

// A header of 6 bytes is followed by 14 bytes for each image, so three images take 48. A side of
// 256 pixels does not fit its byte and is stored as 0, which is passed on unchanged.
IconGroup ParseIconGroup(const std::string& groupBytes)
{
    ByteReader in(groupBytes);
    IconGroup group;
    group.reserved = in.Get<uint16_t>();
    group.type = in.Get<uint16_t>();
    int count = in.Get<uint16_t>();
    for (int i = 0; i < count && !in.Overran(); ++i) {
        IconEntry image;
        image.width = in.Get<uint8_t>();
        image.height = in.Get<uint8_t>();
        image.colourCount = in.Get<uint8_t>();
        image.reserved = in.Get<uint8_t>();
        image.planes = in.Get<uint16_t>();
        image.bitCount = in.Get<uint16_t>();
        image.bytesInResource = in.Get<uint32_t>();
        image.id = in.Get<uint16_t>();
        group.images.push_back(image);
    }
    return group;
}

std::vector<char> ReadVersionInfo(const std::string& windowsPath)
{
    DWORD size = GetFileVersionInfoSizeA(windowsPath.c_str(), nullptr);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoA(windowsPath.c_str(), 0, size, info.data()))
        return {};
    return info;
}

// The result points into info and is valid only while that vector lives unchanged.
const VS_FIXEDFILEINFO* FixedFileInfo(const std::vector<char>& info)
{
    void* fixed = nullptr;
    UINT length = 0;
    if (info.empty() || !VerQueryValueA(info.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(fixed);
}

std::vector<WORD> Translations(const std::vector<char>& info)
{
    void* words = nullptr;
    UINT length = 0;
    if (info.empty() || !VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &words, &length) || !words)
        return {};
    const WORD* first = static_cast<const WORD*>(words);
    // For this binary value the length counts bytes: 4 bytes give two words, one language and its
    // code page.
    return std::vector<WORD>(first, first + length / sizeof(WORD));
}

std::optional<std::wstring> VersionString(const std::vector<char>& info, const std::string& block,
                                          const std::string& name)
{
    // Names and blocks are ASCII, so widening each byte is enough.
    std::string path = "\\StringFileInfo\\" + block + "\\" + name;
    std::wstring query(path.begin(), path.end());
    void* text = nullptr;
    UINT chars = 0;
    if (info.empty() || !VerQueryValueW(info.data(), query.c_str(), &text, &chars) || !text)
        return std::nullopt;
    const wchar_t* value = static_cast<const wchar_t*>(text);
    // For a string the length counts characters and can include the terminator, so the copy stops
    // at the first zero or at the length, whichever comes first.
    return std::wstring(value, wcsnlen(value, chars));
}

namespace {

// Windows 7 and later (and Wine) have it; the kit is built for XP, whose
// headers do not declare it, so the tests look it up.
using QueryActCtxSettings = BOOL(WINAPI*)(DWORD, HANDLE, const wchar_t*, const wchar_t*, wchar_t*, SIZE_T,
                                          SIZE_T*);

// Gives "" alike for a system without the function, a setting that is absent, and a value too long
// for the 64 characters with its terminator.
std::wstring Setting(HANDLE context, const wchar_t* space, const wchar_t* name)
{
    static const auto query = reinterpret_cast<QueryActCtxSettings>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryActCtxSettingsW")));
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!query || !query(0, context, space, name, value, sizeof value / sizeof value[0], &written))
        return L"";
    return value;
}

}  // namespace

Manifest ReadManifest(const std::string& windowsPath)
{
    Manifest manifest;
    std::wstring path(windowsPath.begin(), windowsPath.end());
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    // The defaults go back unchanged here: valid false, runLevel -1, uiAccess true.
    if (context == INVALID_HANDLE_VALUE)
        return manifest;
    manifest.valid = true;
    manifest.dpiAware = Setting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware");
    manifest.dpiAwareness = Setting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness");

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    if (QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel, sizeof runLevel,
                     nullptr)) {
        manifest.runLevel = runLevel.RunLevel;
        manifest.uiAccess = runLevel.UiAccess != 0;
    }
    // Newer systems (Windows 10 1903, Wine) add a 64-bit MaxVersionTested to
    // each element, which MinGW's headers lack: the size written tells which.
    std::vector<char> compatibility(4096);
    // The buffer has room for 127 elements of the longer kind; if the query fails, supportedOs
    // stays empty.
    SIZE_T written = 0;
    if (QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, compatibility.data(),
                     compatibility.size(), &written)) {
        DWORD count = 0;
        std::memcpy(&count, compatibility.data(), sizeof count);
        struct Layout {
            size_t first, stride;
        };
        // The short layout is a 4-byte count, then 20 bytes each: a 16-byte GUID and a 4-byte
        // type. The 64-bit field brings 8-byte alignment, which moves the first element to 8 and
        // the stride to 32. Two elements thus write 44 or 72 bytes, and no count makes both sizes
        // equal.
        for (Layout layout : {Layout{4, 20}, Layout{8, 32}}) {
            if (written != layout.first + count * layout.stride)
                continue;
            for (DWORD i = 0; i < count; ++i) {
                COMPATIBILITY_CONTEXT_ELEMENT element;
                // Only the 20 bytes common to both layouts are copied, whichever stride is in use.
                std::memcpy(&element, compatibility.data() + layout.first + i * layout.stride, 20);
                if (element.Type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
                    manifest.supportedOs.push_back(element.Id);
            }
        }
    }
    ReleaseActCtx(context);
    return manifest;
}

}  // namespace resources
