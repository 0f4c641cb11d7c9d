// The resources of Ludrow.exe as it ships, read from the built program.

#include "receiver/tests/receiver_test_support.h"
#include "tests/support/kit_manifest.h"
#include "tests/support/resource_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using resources::kChineseSimplified;

// Loads the built executable as a module and compares its dialog template, string table, icons,
// version block, manifest and resource languages with fixed expected values. The fixture holds the
// module for the length of one test: most tests take raw bytes from it by type and id and pass
// them to the parsers in resources, while the version and manifest tests start from the file's
// path. Expected Chinese texts are written as UTF-8 and widened here, because the parsed texts are
// compared as wide strings. The manifest test also runs the program itself.
std::wstring Wide(const char* utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    // Given -1 as input length, the call counts the terminating zero too: "宋体" gives 3, so the
    // string gets 2 characters. A failed conversion gives 0 and ends as an empty string.
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    // Length 1 is an empty text with nothing to copy. Otherwise the call also writes the zero, at
    // the position where the string already keeps its own terminator.
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    return wide;
}

class LudrowResources : public testing::Test {
protected:
    void SetUp() override
    {
        m_module = resources::LoadAsData(m_path);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the handle before freeing it.
        ASSERT_NE(m_module, nullptr) << m_path;
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    // Integer ids must be passed through MAKEINTRESOURCEA, since both parameters are string
    // pointers.
    std::string Resource(LPCSTR type, LPCSTR name) const { return resources::Resource(m_module, type, name); }

    std::string m_path = ui::WindowsPath(LUDROW_EXE);
    HMODULE m_module = nullptr;
};

TEST_F(LudrowResources, MainDialogTemplateIsExactlyTheServiceDialog)
{
    std::string bytes = Resource(RT_DIALOG, MAKEINTRESOURCEA(102));
    ASSERT_FALSE(bytes.empty());
    resources::Dialog dialog = resources::ParseDialog(bytes);
    EXPECT_TRUE(dialog.extended);  // DLGTEMPLATEEX: version 1, signature 0xFFFF
    EXPECT_EQ(dialog.helpId, 0u);
    EXPECT_EQ(dialog.exStyle, 0x00040000u);
    EXPECT_EQ(dialog.style, 0x90CB00C0u);
    // This has to be fatal: the loop below runs to the parsed count and indexes the six expected
    // rows with it, so a seventh control would read past the array.
    ASSERT_EQ(dialog.controls.size(), 6u);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    // Positions and sizes are in dialog units, not pixels. The list below fits this frame with a
    // margin of 7: 7 + 322 + 7 = 336 across and 27 + 148 + 7 = 182 down.
    EXPECT_EQ(dialog.cx, 336);
    EXPECT_EQ(dialog.cy, 182);
    EXPECT_EQ(dialog.menu, L"");  // no menu
    EXPECT_EQ(dialog.windowClass, L"");  // the dialog class
    EXPECT_EQ(dialog.caption, Wide(u8"Varnesse教学专用-Socket服务器端"));
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.weight, 0);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, 1);  // DEFAULT_CHARSET
    EXPECT_EQ(dialog.face, Wide(u8"宋体"));

    struct Control {
        int id;
        const wchar_t* className;
        const char* text;
        short x, y, cx, cy;
        DWORD style;
    };
    // Rows are matched by position, not by id, so the order is part of what is tested. It is also
    // the tab order of the dialog.
    const Control controls[] = {
        {1000, L"button", u8"启动TCP服务", 111, 7, 50, 14, 0x50010000},
        {1002, L"edit", u8"", 7, 7, 98, 14, 0x50810080},
        {1003, L"button", u8"停止服务", 163, 7, 50, 14, 0x50010000},
        {1004, L"listbox", u8"", 7, 27, 322, 148, 0x50A10101},
        {1009, L"button", u8"保存日志", 215, 7, 56, 14, 0x50010000},
        {2, L"button", u8"关闭", 273, 7, 56, 14, 0x50010000},
    };
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
        const Control& c = controls[i];
        const resources::Control& actual = dialog.controls[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(actual.helpId, 0u);
        EXPECT_EQ(actual.exStyle, 0u);
        EXPECT_EQ(actual.style, c.style);
        EXPECT_EQ(actual.x, c.x);
        EXPECT_EQ(actual.y, c.y);
        EXPECT_EQ(actual.cx, c.cx);
        EXPECT_EQ(actual.cy, c.cy);
        EXPECT_EQ(actual.id, c.id);
        EXPECT_EQ(actual.className, c.className);
        EXPECT_EQ(actual.text, Wide(c.text));
        EXPECT_EQ(actual.creationDataSize, 0);
    }
    EXPECT_FALSE(dialog.overran);
}

TEST_F(LudrowResources, TheOnlyStringIsTheSocketStartUpFailure)
{
    // Strings come in blocks of sixteen: 103 is entry 7 of block 7.
    std::vector<std::string> blocks;
    // The callback captures nothing, so that it can convert to a plain function pointer; the
    // vector reaches it through the LONG_PTR argument instead.
    EnumResourceNamesA(
        m_module, RT_STRING,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) CALLBACK -> BOOL {
            // For an integer id the pointer value is the number itself and must not be read as a
            // string.
            reinterpret_cast<std::vector<std::string>*>(found)->push_back(
                IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&blocks));
    EXPECT_EQ(blocks, std::vector<std::string>{"7"});

    // Block n holds the ids from (n - 1) * 16 on, so block 7 covers 96 to 111 and entry 7 is 96 +
    // 7 = 103.
    std::string block = Resource(RT_STRING, MAKEINTRESOURCEA(7));
    ASSERT_FALSE(block.empty());
    resources::ByteReader t(block);
    // Each entry is a length word followed by that many UTF-16 units without a terminator, and an
    // unused one is just a zero length. An entry's place depends on the lengths before it, so all
    // sixteen are read in order.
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
    // The group starts with three words, 6 bytes, ahead of its image entries.
    ASSERT_GE(group.size(), 6u);
    resources::IconGroup icons = resources::ParseIconGroup(group);
    EXPECT_EQ(icons.reserved, 0);
    EXPECT_EQ(icons.type, 1);  // icons
    ASSERT_EQ(icons.images.size(), 9u);
    // A set drops duplicates: if two of the nine images shared a size and depth, it would hold
    // fewer than the nine expected pairs and the last comparison would fail.
    std::set<std::pair<int, int>> images;
    for (const resources::IconEntry& entry : icons.images) {
        int width = entry.width;
        int bits = entry.bitCount;
        int id = entry.id;
        EXPECT_EQ(width, entry.height);
        images.insert({width, bits});

        // The image itself agrees with its directory entry.
        std::string image = Resource(RT_ICON, MAKEINTRESOURCEA(id));
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER)) << id;
        BITMAPINFOHEADER header = resources::ByteReader(image).Get<BITMAPINFOHEADER>();
        EXPECT_EQ(header.biWidth, width);
        // A 48 pixel icon therefore has a header height of 96.
        EXPECT_EQ(header.biHeight, 2 * width);  // colours and mask
        EXPECT_EQ(header.biBitCount, bits);
    }
    std::set<std::pair<int, int>> expected;
    for (int size : {48, 32, 16})
        for (int bits : {4, 8, 24})
            expected.insert({size, bits});
    EXPECT_EQ(images, expected);
}

// A string of the program's version block; a missing one reads as empty.
std::wstring VersionString(const std::vector<char>& info, const char* name)
{
    // The key is the language and code page in hex: 0x0804 and 0x03A8, which is 936. The version
    // test checks the same pair in the translation table.
    return resources::VersionString(info, "080403A8", name).value_or(L"");
}

TEST_F(LudrowResources, VersionIs1001InChineseWithTheProgramsNames)
{
    std::vector<char> info = resources::ReadVersionInfo(m_path);
    ASSERT_FALSE(info.empty());

    const VS_FIXEDFILEINFO* fixed = resources::FixedFileInfo(info);
    ASSERT_NE(fixed, nullptr);
    // Each half packs two 16-bit numbers: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
    // 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags, 0u);

    std::vector<WORD> translation = resources::Translations(info);
    ASSERT_EQ(translation.size(), 2u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);

    EXPECT_EQ(VersionString(info, "FileVersion"), L"1.0.0.1");
    EXPECT_EQ(VersionString(info, "ProductVersion"), L"1.0.0.1");
    EXPECT_EQ(VersionString(info, "InternalName"), L"Ludrow.exe");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), L"Ludrow.exe");
    for (const char* placeholder : {"CompanyName", "FileDescription", "ProductName", "LegalCopyright"})
        EXPECT_NE(VersionString(info, placeholder), L"") << placeholder;
    // Because a missing string reads as empty, this passes whether the entry is blank or absent.
    // The loop above rejects both.
    for (const char* empty : {"Comments", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
        EXPECT_EQ(VersionString(info, empty), L"") << empty;
}

// What the manifest does, not its text: the settings Windows takes from it,
// and the common controls the running program gets.
TEST_F(LudrowResources, ManifestGivesCommonControls6PerMonitorDpiAndNoElevation)
{
    kit_manifest::ExpectTheKitsManifest(m_path);
    ui::Program program = ui::Start(LUDROW_EXE);
    ASSERT_NE(program.process, nullptr);
    // Not fatal, so that the program is still stopped at the end if its window does not appear.
    EXPECT_NE(ui::WaitFor([&] { return ui::FindTopLevel(program.processId, receiver_test::kCaption); }), nullptr);
    EXPECT_TRUE(kit_manifest::UsesCommonControls6(program)) << ui::LoadedModulePath(program.processId, "comctl32.dll");
    ui::Stop(program);
}

TEST_F(LudrowResources, EveryResourceIsInChineseSimplified)
{
    std::vector<resources::ResourceEntry> listed = resources::ListResources(m_module);
    std::vector<std::string> others;
    // A mismatch is listed as type/name and language, for example "5/102 1033" for a dialog in US
    // English.
    for (const resources::ResourceEntry& entry : listed)
        if (entry.language != kChineseSimplified)
            others.push_back(std::to_string(entry.type) + "/" + std::to_string(entry.name) + " " +
                             std::to_string(entry.language));
    // Without this lower bound of 14, an empty listing would pass the language check below with
    // nothing examined.
    EXPECT_GE(listed.size(), 1u + 9 + 1 + 1 + 1 + 1);  // dialog, icons, group, strings, version, manifest
    EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
}

}  // namespace
