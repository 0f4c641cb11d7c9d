// The resources of the built Fennic.exe, read from the file as data: the
// dialog templates as the dialog manager receives them, the strings, the icon
// group, the version block and the manifest.
#include "sender/resource.h"
#include "tests/support/kit_manifest.h"
#include "tests/support/resource_reader.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using resources::kChineseSimplified;

// Converts in two calls: the first, without a buffer, returns the byte count, and the second fills
// a string of that size. The length is passed explicitly, so no closing zero is counted: "发送" is
// two wide characters and becomes four bytes.
std::string Gbk(const std::wstring& wide)
{
    // WideCharToMultiByte treats a source length of 0 as an error, so empty text is answered
    // before the call.
    if (wide.empty())
        return {};
    int length = WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(length, '\0');
    WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

// The expected values are written as GBK, in the upper-case class names of the
// program's resource script.
struct ExpectedControl {
    int id;
    std::string className;
    uint32_t style;
    uint32_t exStyle;
    int x, y, cx, cy;
    std::string text;
};

std::string UpperCase(std::string text)
{
    // The cast matters for bytes above 0x7F, such as those of GBK text: as a signed char they
    // would be negative, which toupper does not accept.
    for (char& c : text)
        c = char(toupper((unsigned char)c));
    return text;
}

// Compares by position, so the order of the template is tested too. An ASSERT here leaves just
// this function, and the calling test goes on.
void ExpectControls(const std::vector<resources::Control>& actual, const std::vector<ExpectedControl>& expected)
{
    // The counts must agree before the loop indexes both lists by the same i.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const resources::Control& a = actual[i];
        const ExpectedControl& e = expected[i];
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(UpperCase(Gbk(a.className)), e.className);
        EXPECT_EQ(a.style, e.style) << std::hex << a.style;
        EXPECT_EQ(a.exStyle, 0u);
        // The four numbers are compared as one vector, so a failure prints the whole rectangle
        // rather than a single coordinate.
        EXPECT_EQ((std::vector<int>{a.x, a.y, a.cx, a.cy}), (std::vector<int>{e.x, e.y, e.cx, e.cy}));
        EXPECT_EQ(Gbk(a.text), e.text);
    }
}

class FennicResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = resources::LoadAsData(ui::WindowsPath(FENNIC_EXE));
        // When this fails the test body is skipped but TearDown still runs, which is why it checks
        // for null before FreeLibrary.
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    // The resource in the one language the program has; empty when missing.
    std::string Resource(LPCSTR type, int id)
    {
        return resources::Resource(m_module, type, MAKEINTRESOURCEA(id), kChineseSimplified);
    }

    HMODULE m_module = nullptr;
};

}  // namespace

TEST_F(FennicResources, MainDialogTemplate)
{
    std::string data = Resource(RT_DIALOG, IDD_MAIN);
    ASSERT_FALSE(data.empty());
    resources::Dialog dialog = resources::ParseDialog(data);
    EXPECT_TRUE(dialog.extended);
    EXPECT_EQ(dialog.style, 0x90C800C0u);
    EXPECT_EQ(dialog.exStyle, 0x00040000u);
    EXPECT_EQ((std::vector<int>{dialog.x, dialog.y, dialog.cx, dialog.cy}), (std::vector<int>{0, 0, 267, 90}));
    EXPECT_EQ(Gbk(dialog.menu), "");
    EXPECT_EQ(Gbk(dialog.windowClass), "");
    EXPECT_EQ(Gbk(dialog.caption), "Varnesse教学专用-Socket客户端");
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.weight, 0);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_EQ(Gbk(dialog.face), "宋体");
    // Three labels share the id IDC_STATIC, so position is what tells them apart. The order is
    // also the one in which Tab moves: Send, Close, address, port, text.
    ExpectControls(dialog.controls, {
        {IDOK, "BUTTON", 0x50010001, 0, 151, 69, 50, 14, "发送"},
        {IDCANCEL, "BUTTON", 0x50010000, 0, 210, 69, 50, 14, "关闭"},
        {IDC_HOST, "EDIT", 0x50810080, 0, 58, 7, 120, 16, ""},
        {IDC_STATIC, "STATIC", 0x50020000, 0, 7, 11, 47, 13, "服务器地址:"},
        {IDC_PORT, "EDIT", 0x50810080, 0, 213, 7, 47, 16, ""},
        {IDC_STATIC, "STATIC", 0x50020000, 0, 187, 11, 21, 13, "端口:"},
        {IDC_TEXT, "EDIT", 0x50810080, 0, 7, 45, 253, 16, ""},
        {IDC_STATIC, "STATIC", 0x50020000, 0, 7, 31, 64, 13, "文字数据:"},
    });
}

TEST_F(FennicResources, AboutBoxTemplate)
{
    std::string data = Resource(RT_DIALOG, IDD_ABOUTBOX);
    ASSERT_FALSE(data.empty());
    resources::Dialog about = resources::ParseDialog(data);
    EXPECT_FALSE(about.extended);
    EXPECT_EQ(about.style, 0x80C800C0u);
    EXPECT_EQ(about.exStyle, 0u);
    EXPECT_EQ((std::vector<int>{about.x, about.y, about.cx, about.cy}), (std::vector<int>{0, 0, 235, 55}));
    EXPECT_EQ(Gbk(about.caption), "关于 Fennic");
    EXPECT_EQ(about.pointSize, 9);
    EXPECT_EQ(Gbk(about.face), "宋体");
    // Fatal, because the next line reads the control at index 2.
    ASSERT_EQ(about.controls.size(), 4u);
    // The notice is read from the template and handed back as its own expected text, so its place
    // and style are tested but its wording is not, beyond not being empty.
    std::string notice = Gbk(about.controls[2].text);
    EXPECT_FALSE(notice.empty());
    ExpectControls(about.controls, {
        {IDC_STATIC, "STATIC", 0x50000003, 0, 11, 17, 20, 20, "#128"},
        {IDC_STATIC, "STATIC", 0x50020080, 0, 40, 10, 119, 8, "Fennic 1.0 版"},
        {IDC_STATIC, "STATIC", 0x50020000, 0, 40, 25, 119, 8, notice},
        {IDOK, "BUTTON", 0x50030001, 0, 178, 7, 50, 14, "确定"},
    });
}

TEST_F(FennicResources, StringsAreTheProgramsTexts)
{
    struct Row {
        int id;
        const char* text;
    };
    for (Row row : {Row{IDS_ABOUTBOX, "关于 Fennic(&A)..."}, Row{IDS_SOCKETS_INIT_FAILED, "Windows 通信端口初始化失败。"}}) {
        // Zeroed, so that a string that cannot be loaded compares as empty text and fails its row.
        char text[256] = {};
        LoadStringA(m_module, row.id, text, sizeof text);
        EXPECT_EQ(std::string(text), row.text) << "string " << row.id;
    }
    // Strings are stored in blocks of 16, numbered from 1: an id of 101, for example, lies in
    // block 101 / 16 + 1 = 7. LoadStringA may fall back to another language, while Resource asks
    // for one language exactly.
    EXPECT_FALSE(Resource(RT_STRING, IDS_ABOUTBOX / 16 + 1).empty()) << "in the program's language";
}

TEST_F(FennicResources, IconGroupHoldsTwoSixteenColourImages)
{
    std::string bytes = Resource(RT_GROUP_ICON, IDR_MAINFRAME);
    ASSERT_FALSE(bytes.empty());
    // The group is just a directory. The pixels lie in separate RT_ICON resources, which the loop
    // finds through the id in each entry.
    resources::IconGroup group = resources::ParseIconGroup(bytes);
    EXPECT_EQ(group.type, 1) << "an icon group";
    ASSERT_EQ(group.images.size(), 2u);
    const std::vector<resources::IconEntry>& entries = group.images;
    const int sizes[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        EXPECT_EQ(entries[i].width, sizes[i]);
        EXPECT_EQ(entries[i].height, sizes[i]);
        EXPECT_EQ(entries[i].colourCount, 16);
        EXPECT_EQ(entries[i].bitCount, 4);
        std::string image = Resource(RT_ICON, entries[i].id);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image.size(), entries[i].bytesInResource);
        // An icon image in a resource starts directly with its bitmap header, with no file header
        // before it.
        BITMAPINFOHEADER header = resources::ByteReader(image).Get<BITMAPINFOHEADER>();
        EXPECT_EQ(header.biWidth, sizes[i]);
        // The header counts the colour rows and the mask rows together, so the 32 pixel image
        // states a height of 64.
        EXPECT_EQ(header.biHeight, 2 * sizes[i]) << "colour bits and AND mask";
        EXPECT_EQ(header.biBitCount, 4);
    }
}

TEST_F(FennicResources, VersionBlock)
{
    std::vector<char> block = resources::ReadVersionInfo(ui::WindowsPath(FENNIC_EXE));
    ASSERT_FALSE(block.empty());

    const VS_FIXEDFILEINFO* fixed = resources::FixedFileInfo(block);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    std::vector<WORD> translation = resources::Translations(block);
    ASSERT_EQ(translation.size(), 2u);
    // Language and code page together form the key used for the strings below: 0x0804, and 1200,
    // which is 0x04B0, give "080404B0".
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);

    // A missing string gets a text of its own, so the loop at the end can tell a value that is
    // present but empty from one that is absent.
    auto value = [&](const char* name) -> std::string {
        std::optional<std::wstring> text = resources::VersionString(block, "080404B0", name);
        return text ? Gbk(*text) : "(missing)";
    };
    EXPECT_EQ(value("FileVersion"), "1, 0, 0, 1");
    EXPECT_EQ(value("ProductVersion"), "1, 0, 0, 1");
    EXPECT_EQ(value("InternalName"), "Fennic");
    EXPECT_EQ(value("OriginalFilename"), "Fennic.EXE");
    EXPECT_EQ(value("ProductName"), "Fennic 应用程序");
    // rfind with position 0 is a test for the prefix. "Fennic " is 7 bytes, so the next line asks
    // for something after it.
    EXPECT_EQ(value("FileDescription").rfind("Fennic ", 0), 0u);
    EXPECT_GT(value("FileDescription").size(), 7u);
    EXPECT_FALSE(value("LegalCopyright").empty());
    for (const char* empty : {"Comments", "CompanyName", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
        EXPECT_EQ(value(empty), "") << empty;
}

// What the manifest does, not its text: the settings Windows takes from it,
// and the common controls the running program gets.
TEST(FennicManifest, GivesCommonControls6PerMonitorDpiAndNoElevation)
{
    kit_manifest::ExpectTheKitsManifest(ui::WindowsPath(FENNIC_EXE));
    ui::Program program = ui::Start(FENNIC_EXE);
    ASSERT_NE(program.process, nullptr);
    // Waits for the dialog before asking about comctl32.dll, since a process that has just started
    // may not have loaded its libraries yet. This and the next check are not fatal, because no
    // fixture would stop the program if the test returned early.
    EXPECT_NE(ui::WaitFor([&] { return ui::FindTopLevel(program.processId, "Varnesse教学专用-Socket客户端"); }), nullptr);
    EXPECT_TRUE(kit_manifest::UsesCommonControls6(program)) << ui::LoadedModulePath(program.processId, "comctl32.dll");
    ui::Stop(program);
}
