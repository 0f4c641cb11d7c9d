// Fennic.exe and Ludrow.exe on a Windows whose language for non-Unicode
// programs is not Chinese (code page 1252, as on an English Windows), and on
// a Chinese one (936). A Wine process takes its code page from its locale and
// the programs it starts take the same, so CTest runs the first suite under
// en_US.UTF-8 and the second under zh_CN.UTF-8.
#include "tests/support/kit_programs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KitProgram {
    const char* path;
    const char16_t* boxCaption;
    std::string dialogCaptionGbk;
};

const KitProgram kPrograms[] = {
    {FENNIC_EXE, u"Fennic", kit::fennic::Caption()},
    {LUDROW_EXE, u"Ludrow", kit::ludrow::Caption()},
};

// char16_t literals are UTF-16 whatever the compiler makes of wide literals.
std::wstring Wide(const char16_t* text) {
    return std::wstring(text, text + std::char_traits<char16_t>::length(text));
}

// The window's text as UTF-16, read with the W message across processes.
std::wstring WideText(HWND window) {
    wchar_t text[4096] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    return std::wstring(text, copied);
}

// A program that has just started can be too busy to answer at once while
// the machine is loaded (its look then times out empty): the window's text
// once it answers.
std::wstring AnsweredText(HWND window) {
    std::wstring text;
    ui::WaitUntil([&] { return !(text = WideText(window)).empty(); });
    return text;
}

std::string Utf8(const std::wstring& text) {
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &bytes[0], (int)bytes.size(),
                                     nullptr, nullptr));
    return bytes;
}

bool IsMessageBox(HWND window) { return window && GetDlgItem(window, 0xFFFF) != nullptr; }

struct DialogSearch {
    DWORD processId;
    HWND found;
};

// CALLBACK: the 32-bit build calls it with the Windows calling convention.
BOOL CALLBACK VisitMainDialogCandidate(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<DialogSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner != search->processId || !IsWindowVisible(window) || std::string(className) != "#32770" ||
        IsMessageBox(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// A visible dialog of the process that is not a message box: its main dialog,
// whatever its caption reads as on this code page.
HWND MainDialog(DWORD processId) {
    DialogSearch search{processId, nullptr};
    EnumWindows(VisitMainDialogCandidate, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first window the starting program shows: a message box or its dialog.
HWND FirstWindow(const ui::Program& program) {
    return ui::WaitFor(
        [&] {
            if (HWND box = ui::FindMessageBox(program.processId)) return box;
            return MainDialog(program.processId);
        });
}

class UnderWesternCodePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 1252u) << "this suite runs under KIT_WINE_LOCALE=en_US.UTF-8";
    }
};

class UnderChineseCodePage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 936u) << "this suite runs under zh_CN.UTF-8"; }
};

// A program started for one test, ended with it whatever the test's outcome.
struct StartedProgram {
    explicit StartedProgram(const char* path) : program(ui::Start(path)) {}
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram() { ui::Stop(program); }
    ui::Program program;
};

// Answers the starting program's code-page box; the dialog that follows.
HWND PastTheBox(const ui::Program& program) {
    HWND box = FirstWindow(program);
    if (!IsMessageBox(box)) return nullptr;
    ui::DismissMessageBox(box);
    return ui::WaitFor([&] { return MainDialog(program.processId); });
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST_F(UnderWesternCodePage, EachProgramNamesTheSettingOnceInChineseAndEnglishThenShowsItsDialog) {
    // What a teacher on an English Windows must be able to read and follow.
    const char16_t* const kPhrases[] = {
        u"非 Unicode 程序的语言",
        u"控制面板 > 区域 > 管理 > 非 Unicode 程序的语言",
        u"中文(简体，中国)",
        u"Control Panel > Region > Administrative > Language for non-Unicode programs",
        u"Chinese (Simplified, China)",
        // Windows XP keeps the setting elsewhere and needs the East Asian files first.
        u"控制面板 > 区域和语言选项 > 语言 > 安装东亚语言文件",
        u"控制面板 > 区域和语言选项 > 高级 > 非 Unicode 程序的语言: 中文(中国)",
        u"Control Panel > Regional and Language Options > Languages > Install files for East Asian languages",
        u"Advanced > Language for non-Unicode programs: Chinese (PRC)",
        u"code page: 1252",
    };
    for (const KitProgram& kitProgram : kPrograms) {
        SCOPED_TRACE(kitProgram.path);
        StartedProgram started(kitProgram.path);
        const ui::Program& program = started.program;
        ASSERT_NE(program.process, nullptr);

        HWND box = FirstWindow(program);
        ASSERT_TRUE(IsMessageBox(box)) << "the dialog came without the box";
        EXPECT_EQ(MainDialog(program.processId), nullptr) << "the box must come before the dialog";
        EXPECT_EQ(AnsweredText(box), Wide(kitProgram.boxCaption));
        std::wstring text = AnsweredText(GetDlgItem(box, 0xFFFF));
        for (const char16_t* phrase : kPhrases)
            EXPECT_NE(text.find(Wide(phrase)), std::wstring::npos) << "missing: " << Utf8(Wide(phrase));

        ui::DismissMessageBox(box);
        HWND dialog = ui::WaitFor([&] { return MainDialog(program.processId); });
        ASSERT_NE(dialog, nullptr) << "no dialog after the box";
        EXPECT_FALSE(IsWindow(box));
        EXPECT_EQ(ui::FindMessageBox(program.processId, {dialog}), nullptr) << "a second box came";

        ui::Click(dialog, IDCANCEL);
        EXPECT_TRUE(ui::WaitForExit(program));
    }
}

TEST_F(UnderWesternCodePage, AfterTheBoxATextStillTravelsFromFennicToLudrow) {
    StartedProgram ludrow(LUDROW_EXE);
    HWND receiver = PastTheBox(ludrow.program);
    ASSERT_NE(receiver, nullptr);
    HWND list = GetDlgItem(receiver, kit::ludrow::kLog);
    std::string port = std::to_string(ui::FreePort());
    ui::SetItemText(receiver, kit::ludrow::kPort, port);
    ui::Click(receiver, kit::ludrow::kStart);
    ASSERT_TRUE(ui::WaitUntil([&] { return ui::ListLines(list).size() == 1; }));

    StartedProgram fennic(FENNIC_EXE);
    HWND sender = PastTheBox(fennic.program);
    ASSERT_NE(sender, nullptr);
    ui::SetItemText(sender, kit::fennic::kPort, port);
    ui::Click(sender, kit::fennic::kSend);
    HWND result = ui::WaitFor([&] { return ui::FindMessageBox(fennic.program.processId, {sender}); });
    ASSERT_NE(result, nullptr);
    ui::DismissMessageBox(result);

    // The texts are the same bytes as on Chinese Windows, read in another code
    // page: the text sent, ASCII, reads the same.
    ASSERT_TRUE(ui::WaitUntil([&] { return ui::ListLines(list).size() == 4; }));
    std::string data = kit::LogText(ui::ListLines(list)[2]);
    EXPECT_TRUE(EndsWith(data, "[This is a tcp test.]")) << data;

    ui::Click(sender, IDCANCEL);
    ui::Click(receiver, IDCANCEL);
    EXPECT_TRUE(ui::WaitForExit(fennic.program));
    EXPECT_TRUE(ui::WaitForExit(ludrow.program));
}

TEST_F(UnderChineseCodePage, EachProgramShowsItsDialogWithNoBoxBefore) {
    for (const KitProgram& kitProgram : kPrograms) {
        SCOPED_TRACE(kitProgram.path);
        StartedProgram started(kitProgram.path);
        const ui::Program& program = started.program;
        ASSERT_NE(program.process, nullptr);
        HWND first = FirstWindow(program);
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(IsMessageBox(first)) << ui::Utf8(ui::MessageBoxText(first));
        std::string caption;  // once the starting program answers, as above
        ui::WaitUntil([&] { return !(caption = ui::Text(first)).empty(); });
        EXPECT_EQ(caption, kitProgram.dialogCaptionGbk);
        EXPECT_EQ(ui::FindMessageBox(program.processId), nullptr);

        ui::Click(first, IDCANCEL);
        EXPECT_TRUE(ui::WaitForExit(program));
    }
}
