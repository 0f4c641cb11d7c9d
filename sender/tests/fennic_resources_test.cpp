// The resources of the built Fennic.exe, read from the file as data: the
// dialog templates as the dialog manager receives them, the strings, the icon
// group, the version block and the manifest.
#include "sender/resource.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

std::string Gbk(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    int length = WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(length, '\0');
    WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

// Reads a dialog template field by field.
class TemplateReader {
public:
    explicit TemplateReader(const void* data) : m_base(static_cast<const uint8_t*>(data)) {}

    uint16_t Word() { uint16_t v; memcpy(&v, m_base + m_at, 2); m_at += 2; return v; }
    uint32_t Dword() { uint32_t v; memcpy(&v, m_base + m_at, 4); m_at += 4; return v; }
    uint8_t Byte() { return m_base[m_at++]; }
    void AlignToDword() { m_at = (m_at + 3) & ~size_t(3); }

    std::wstring String()
    {
        std::wstring text;
        for (uint16_t c = Word(); c != 0; c = Word())
            text += wchar_t(c);
        return text;
    }
    // A string, or an ordinal written as "#n".
    std::string NameOrOrdinal()
    {
        if (Peek() == 0xFFFF) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Gbk(String());
    }

private:
    uint16_t Peek() { uint16_t v; memcpy(&v, m_base + m_at, 2); return v; }
    const uint8_t* m_base;
    size_t m_at = 0;
};

struct Control {
    int id;
    std::string className;
    uint32_t style;
    uint32_t exStyle;
    int x, y, cx, cy;
    std::string text;
};

struct DialogTemplate {
    bool extended = false;
    uint32_t style = 0, exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string menu, windowClass, caption;
    int pointSize = 0, weight = 0, italic = 0, charset = 0;
    std::string face;
    std::vector<Control> controls;
};

// Predefined classes may be written as atoms; compare by name.
std::string ClassName(std::string name)
{
    if (name == "#128") return "BUTTON";
    if (name == "#129") return "EDIT";
    if (name == "#130") return "STATIC";
    for (char& c : name)
        c = char(toupper((unsigned char)c));
    return name;
}

DialogTemplate ParseTemplate(const void* data)
{
    TemplateReader in(data);
    DialogTemplate dialog;
    uint16_t first = in.Word();
    uint16_t second = in.Word();
    dialog.extended = first == 1 && second == 0xFFFF;
    int count;
    if (dialog.extended) {
        in.Dword();  // help id
        dialog.exStyle = in.Dword();
        dialog.style = in.Dword();
    } else {
        dialog.style = first | (uint32_t(second) << 16);
        dialog.exStyle = in.Dword();
    }
    count = in.Word();
    dialog.x = (int16_t)in.Word();
    dialog.y = (int16_t)in.Word();
    dialog.cx = (int16_t)in.Word();
    dialog.cy = (int16_t)in.Word();
    dialog.menu = in.NameOrOrdinal();
    dialog.windowClass = in.NameOrOrdinal();
    dialog.caption = Gbk(in.String());
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = in.Word();
        if (dialog.extended) {
            dialog.weight = in.Word();
            dialog.italic = in.Byte();
            dialog.charset = in.Byte();
        }
        dialog.face = Gbk(in.String());
    }
    for (int i = 0; i < count; ++i) {
        in.AlignToDword();
        Control control{};
        if (dialog.extended) {
            in.Dword();  // help id
            control.exStyle = in.Dword();
            control.style = in.Dword();
        } else {
            control.style = in.Dword();
            control.exStyle = in.Dword();
        }
        control.x = (int16_t)in.Word();
        control.y = (int16_t)in.Word();
        control.cx = (int16_t)in.Word();
        control.cy = (int16_t)in.Word();
        control.id = dialog.extended ? (int)in.Dword() : (int16_t)in.Word();
        control.className = ClassName(in.NameOrOrdinal());
        control.text = in.NameOrOrdinal();
        uint16_t extra = in.Word();
        in.AlignToDword();
        for (int b = 0; b < extra; ++b)
            in.Byte();
        dialog.controls.push_back(control);
    }
    return dialog;
}

void ExpectControls(const std::vector<Control>& actual, const std::vector<Control>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const Control& a = actual[i];
        const Control& e = expected[i];
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.className, e.className);
        EXPECT_EQ(a.style, e.style) << std::hex << a.style;
        EXPECT_EQ(a.exStyle, 0u);
        EXPECT_EQ((std::vector<int>{a.x, a.y, a.cx, a.cy}), (std::vector<int>{e.x, e.y, e.cx, e.cy}));
        EXPECT_EQ(a.text, e.text);
    }
}

class FennicResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryExA(ui::WindowsPath(FENNIC_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    // The resource in Chinese (Simplified, PRC), the one language the program has.
    const void* Resource(LPCSTR type, int id, DWORD* size = nullptr)
    {
        HRSRC found = FindResourceExA(m_module, type, MAKEINTRESOURCEA(id), kChineseSimplified);
        if (!found)
            return nullptr;
        if (size)
            *size = SizeofResource(m_module, found);
        return LockResource(LoadResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

}  // namespace

TEST_F(FennicResources, MainDialogTemplate)
{
    const void* data = Resource(RT_DIALOG, IDD_MAIN);
    ASSERT_NE(data, nullptr);
    DialogTemplate dialog = ParseTemplate(data);
    EXPECT_TRUE(dialog.extended);
    EXPECT_EQ(dialog.style, 0x90C800C0u);
    EXPECT_EQ(dialog.exStyle, 0x00040000u);
    EXPECT_EQ((std::vector<int>{dialog.x, dialog.y, dialog.cx, dialog.cy}), (std::vector<int>{0, 0, 267, 90}));
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.windowClass, "");
    EXPECT_EQ(dialog.caption, "Varnesse教学专用-Socket客户端");
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.weight, 0);
    EXPECT_EQ(dialog.italic, 0);
    EXPECT_EQ(dialog.charset, DEFAULT_CHARSET);
    EXPECT_EQ(dialog.face, "宋体");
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
    const void* data = Resource(RT_DIALOG, IDD_ABOUTBOX);
    ASSERT_NE(data, nullptr);
    DialogTemplate about = ParseTemplate(data);
    EXPECT_FALSE(about.extended);
    EXPECT_EQ(about.style, 0x80C800C0u);
    EXPECT_EQ(about.exStyle, 0u);
    EXPECT_EQ((std::vector<int>{about.x, about.y, about.cx, about.cy}), (std::vector<int>{0, 0, 235, 55}));
    EXPECT_EQ(about.caption, "关于 Fennic");
    EXPECT_EQ(about.pointSize, 9);
    EXPECT_EQ(about.face, "宋体");
    ASSERT_EQ(about.controls.size(), 4u);
    std::string notice = about.controls[2].text;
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
        char text[256] = {};
        LoadStringA(m_module, row.id, text, sizeof text);
        EXPECT_EQ(std::string(text), row.text) << "string " << row.id;
    }
    EXPECT_NE(Resource(RT_STRING, IDS_ABOUTBOX / 16 + 1), nullptr) << "in the program's language";
}

TEST_F(FennicResources, IconGroupHoldsTwoSixteenColourImages)
{
#pragma pack(push, 2)
    struct GroupEntry {
        BYTE width, height, colourCount, reserved;
        WORD planes, bitCount;
        DWORD bytesInResource;
        WORD id;
    };
#pragma pack(pop)
    const auto* group = static_cast<const WORD*>(Resource(RT_GROUP_ICON, IDR_MAINFRAME));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group[1], 1) << "an icon group";
    ASSERT_EQ(group[2], 2);
    const auto* entries = reinterpret_cast<const GroupEntry*>(group + 3);
    const int sizes[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        EXPECT_EQ(entries[i].width, sizes[i]);
        EXPECT_EQ(entries[i].height, sizes[i]);
        EXPECT_EQ(entries[i].colourCount, 16);
        EXPECT_EQ(entries[i].bitCount, 4);
        DWORD size = 0;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(Resource(RT_ICON, entries[i].id, &size));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(size, entries[i].bytesInResource);
        EXPECT_EQ(header->biWidth, sizes[i]);
        EXPECT_EQ(header->biHeight, 2 * sizes[i]) << "colour bits and AND mask";
        EXPECT_EQ(header->biBitCount, 4);
    }
}

TEST_F(FennicResources, VersionBlock)
{
    std::string path = ui::WindowsPath(FENNIC_EXE);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);

    auto value = [&](const char* name) -> std::string {
        wchar_t* text = nullptr;
        UINT chars = 0;
        std::wstring query = L"\\StringFileInfo\\080404B0\\";
        for (const char* c = name; *c; ++c)
            query += wchar_t(*c);
        if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &chars))
            return "(missing)";
        return Gbk(std::wstring(text, wcsnlen(text, chars)));
    };
    EXPECT_EQ(value("FileVersion"), "1, 0, 0, 1");
    EXPECT_EQ(value("ProductVersion"), "1, 0, 0, 1");
    EXPECT_EQ(value("InternalName"), "Fennic");
    EXPECT_EQ(value("OriginalFilename"), "Fennic.EXE");
    EXPECT_EQ(value("ProductName"), "Fennic 应用程序");
    EXPECT_EQ(value("FileDescription").rfind("Fennic ", 0), 0u);
    EXPECT_GT(value("FileDescription").size(), 7u);
    EXPECT_FALSE(value("LegalCopyright").empty());
    for (const char* empty : {"Comments", "CompanyName", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
        EXPECT_EQ(value(empty), "") << empty;
}

TEST_F(FennicResources, CarriesTheKitsApplicationManifest)
{
    DWORD size = 0;
    const char* manifest = static_cast<const char*>(Resource(RT_MANIFEST, 1, &size));
    ASSERT_NE(manifest, nullptr);
    std::string text(manifest, size);
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}
