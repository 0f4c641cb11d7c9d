// The resources of Ludrow.exe as it ships, read from the built program.

#include "receiver/tests/receiver_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr WORD kChineseSimplified = 0x0804;

std::wstring Wide(const char* utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    return wide;
}

class LudrowResources : public testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryExA(m_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << m_path;
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    std::string Resource(LPCSTR type, LPCSTR name, WORD language = kChineseSimplified) const
    {
        HRSRC found = FindResourceExA(m_module, type, name, language);
        if (!found)
            return {};
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(m_module, found)));
        return std::string(bytes, SizeofResource(m_module, found));
    }

    std::string m_path = ui::WindowsPath(LUDROW_EXE);
    HMODULE m_module = nullptr;
};

// Reads a dialog template (DLGTEMPLATEEX and its items) field by field.
class TemplateReader {
public:
    explicit TemplateReader(const std::string& bytes) : m_bytes(bytes) {}

    template <class T> T Get()
    {
        T value{};
        if (m_at + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    std::wstring String()
    {
        std::wstring text;
        while (wchar_t c = Get<wchar_t>())
            text += c;
        return text;
    }
    // A name or an ordinal, the predefined control classes by their names.
    std::wstring NameOrOrdinal()
    {
        WORD first = Get<WORD>();
        if (first == 0)
            return L"";
        if (first == 0xFFFF) {
            switch (Get<WORD>()) {
            case 0x80: return L"button";
            case 0x81: return L"edit";
            case 0x82: return L"static";
            case 0x83: return L"listbox";
            default: return L"#ordinal";
            }
        }
        m_at -= sizeof(WORD);
        return String();
    }
    std::wstring ClassName()
    {
        std::wstring name = NameOrOrdinal();
        for (wchar_t& c : name)
            c = towlower(c);
        return name;
    }
    void AlignToDword() { m_at = (m_at + 3) & ~size_t(3); }
    bool Overran() const { return m_at > m_bytes.size(); }

private:
    const std::string& m_bytes;
    size_t m_at = 0;
};

TEST_F(LudrowResources, MainDialogTemplateIsExactlyTheServiceDialog)
{
    std::string bytes = Resource(RT_DIALOG, MAKEINTRESOURCEA(102));
    ASSERT_FALSE(bytes.empty());
    TemplateReader t(bytes);
    EXPECT_EQ(t.Get<WORD>(), 1);  // DLGTEMPLATEEX
    EXPECT_EQ(t.Get<WORD>(), 0xFFFF);
    EXPECT_EQ(t.Get<DWORD>(), 0u);  // help id
    EXPECT_EQ(t.Get<DWORD>(), 0x00040000u);
    EXPECT_EQ(t.Get<DWORD>(), 0x90CB00C0u);
    WORD count = t.Get<WORD>();
    ASSERT_EQ(count, 6);
    EXPECT_EQ(t.Get<short>(), 0);
    EXPECT_EQ(t.Get<short>(), 0);
    EXPECT_EQ(t.Get<short>(), 336);
    EXPECT_EQ(t.Get<short>(), 182);
    EXPECT_EQ(t.NameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(t.NameOrOrdinal(), L"");  // the dialog class
    EXPECT_EQ(t.String(), Wide(u8"Varnesse教学专用-Socket服务器端"));
    EXPECT_EQ(t.Get<WORD>(), 9);  // points
    EXPECT_EQ(t.Get<WORD>(), 0);  // weight
    EXPECT_EQ(t.Get<BYTE>(), 0);  // italic
    EXPECT_EQ(t.Get<BYTE>(), 1);  // DEFAULT_CHARSET
    EXPECT_EQ(t.String(), Wide(u8"宋体"));

    struct Control {
        DWORD id;
        const wchar_t* className;
        const char* text;
        short x, y, cx, cy;
        DWORD style;
    };
    const Control controls[] = {
        {1000, L"button", u8"启动TCP服务", 111, 7, 50, 14, 0x50010000},
        {1002, L"edit", u8"", 7, 7, 98, 14, 0x50810080},
        {1003, L"button", u8"停止服务", 163, 7, 50, 14, 0x50010000},
        {1004, L"listbox", u8"", 7, 27, 322, 148, 0x50A10101},
        {1009, L"button", u8"保存日志", 215, 7, 56, 14, 0x50010000},
        {2, L"button", u8"关闭", 273, 7, 56, 14, 0x50010000},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        t.AlignToDword();
        EXPECT_EQ(t.Get<DWORD>(), 0u);  // help id
        EXPECT_EQ(t.Get<DWORD>(), 0u);  // extended style
        EXPECT_EQ(t.Get<DWORD>(), c.style);
        EXPECT_EQ(t.Get<short>(), c.x);
        EXPECT_EQ(t.Get<short>(), c.y);
        EXPECT_EQ(t.Get<short>(), c.cx);
        EXPECT_EQ(t.Get<short>(), c.cy);
        EXPECT_EQ(t.Get<DWORD>(), c.id);
        EXPECT_EQ(t.ClassName(), c.className);
        EXPECT_EQ(t.NameOrOrdinal(), Wide(c.text));
        WORD extra = t.Get<WORD>();
        EXPECT_EQ(extra, 0);
    }
    EXPECT_FALSE(t.Overran());
}

TEST_F(LudrowResources, TheOnlyStringIsTheSocketStartUpFailure)
{
    // Strings come in blocks of sixteen: 103 is entry 7 of block 7.
    std::vector<std::string> blocks;
    EnumResourceNamesA(
        m_module, RT_STRING,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(found)->push_back(
                IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&blocks));
    EXPECT_EQ(blocks, std::vector<std::string>{"7"});

    std::string block = Resource(RT_STRING, MAKEINTRESOURCEA(7));
    ASSERT_FALSE(block.empty());
    TemplateReader t(block);
    for (int entry = 0; entry < 16; ++entry) {
        WORD length = t.Get<WORD>();
        std::wstring text;
        for (WORD i = 0; i < length; ++i)
            text += t.Get<wchar_t>();
        EXPECT_EQ(text, entry == 7 ? Wide(u8"Windows 套接字初始化失败。") : L"") << entry;
    }
}

TEST_F(LudrowResources, IconHasNineImagesAt48_32And16PixelsIn4_8And24Bits)
{
    std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(128));
    ASSERT_GE(group.size(), 6u);
    TemplateReader t(group);
    EXPECT_EQ(t.Get<WORD>(), 0);
    EXPECT_EQ(t.Get<WORD>(), 1);  // icons
    WORD count = t.Get<WORD>();
    ASSERT_EQ(count, 9);
    std::set<std::pair<int, int>> images;
    for (WORD i = 0; i < count; ++i) {
        int width = t.Get<BYTE>();
        int height = t.Get<BYTE>();
        t.Get<BYTE>();  // colour count
        t.Get<BYTE>();
        t.Get<WORD>();  // planes
        int bits = t.Get<WORD>();
        t.Get<DWORD>();  // size
        WORD id = t.Get<WORD>();
        EXPECT_EQ(width, height);
        images.insert({width, bits});

        // The image itself agrees with its directory entry.
        std::string image = Resource(RT_ICON, MAKEINTRESOURCEA(id));
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER)) << id;
        BITMAPINFOHEADER header;
        std::memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biWidth, width);
        EXPECT_EQ(header.biHeight, 2 * width);  // colours and mask
        EXPECT_EQ(header.biBitCount, bits);
    }
    std::set<std::pair<int, int>> expected;
    for (int size : {48, 32, 16})
        for (int bits : {4, 8, 24})
            expected.insert({size, bits});
    EXPECT_EQ(images, expected);
}

std::string VersionString(const std::vector<char>& info, const char* name)
{
    std::string path = std::string("\\StringFileInfo\\080403A8\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "";
    return std::string(value, length > 0 && value[length - 1] == '\0' ? length - 1 : length);
}

TEST_F(LudrowResources, VersionIs1001InChineseWithTheProgramsNames)
{
    DWORD size = GetFileVersionInfoSizeA(m_path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(m_path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);

    EXPECT_EQ(VersionString(info, "FileVersion"), "1.0.0.1");
    EXPECT_EQ(VersionString(info, "ProductVersion"), "1.0.0.1");
    EXPECT_EQ(VersionString(info, "InternalName"), "Ludrow.exe");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), "Ludrow.exe");
    for (const char* placeholder : {"CompanyName", "FileDescription", "ProductName", "LegalCopyright"})
        EXPECT_NE(VersionString(info, placeholder), "") << placeholder;
    for (const char* empty : {"Comments", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
        EXPECT_EQ(VersionString(info, empty), "") << empty;
}

TEST_F(LudrowResources, ManifestAsksForCommonControls6AndPerMonitorDpi)
{
    std::string manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEA(1));
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {"Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"", "PerMonitorV2",
                             "true/PM", "asInvoker", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "{e2011457-1546-43c5-a5fe-008deee3d3f0}"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST_F(LudrowResources, EveryResourceIsInChineseSimplified)
{
    struct Seen {
        std::vector<std::string> others;
        int count = 0;
    } seen;
    EnumResourceTypesA(
        m_module,
        [](HMODULE module, LPSTR type, LONG_PTR context) -> BOOL {
            return EnumResourceNamesA(
                module, type,
                [](HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) -> BOOL {
                    return EnumResourceLanguagesA(
                        module, type, name,
                        [](HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR context) -> BOOL {
                            Seen* seen = reinterpret_cast<Seen*>(context);
                            ++seen->count;
                            if (language != kChineseSimplified)
                                seen->others.push_back(std::to_string(reinterpret_cast<ULONG_PTR>(type)) + "/" +
                                                       std::to_string(reinterpret_cast<ULONG_PTR>(name)) + " " +
                                                       std::to_string(language));
                            return TRUE;
                        },
                        context);
                },
                context);
        },
        reinterpret_cast<LONG_PTR>(&seen));
    EXPECT_GE(seen.count, 1 + 9 + 1 + 1 + 1 + 1);  // dialog, icons, group, strings, version, manifest
    EXPECT_TRUE(seen.others.empty()) << testing::PrintToString(seen.others);
}

}  // namespace
