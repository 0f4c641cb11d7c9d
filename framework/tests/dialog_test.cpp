#include "framework/dialog.h"
#include "framework/win_app.h"
#include "framework/wnd.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <mbctype.h>
#include <mbstring.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The numbers of test_dialog.rc.
constexpr UINT IDD_TEST = 100;
constexpr UINT IDD_TEST_INNER = 101;
constexpr int IDC_EDIT = 1000;
constexpr int IDC_LIST = 1001;
constexpr int IDC_BUTTON = 1002;
constexpr int IDC_OTHER = 1003;
constexpr UINT IDS_PRESENT = 200;
constexpr UINT IDS_LONG = 201;
// The string table has no entry with this number, so loading it must fail.
constexpr UINT IDS_MISSING = 299;

// Lies in the range from WM_APP up that Windows leaves to applications, so the system never sends
// it by itself.
constexpr UINT kValueMessage = WM_APP + 1;

// Narrow literals are GBK bytes.
const std::string kCaption = "框架测试";
const std::string kInnerCaption = "内层测试";
// Spelled out as bytes, so a comparison with it also fails if the literals were compiled in
// another encoding.
const std::string kSentGbk = "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6";  // 发送数据成功

// Unnamed, so message boxes are captioned with the program's file name.
CWinApp application;

// Copies by the stored length instead of stopping at a zero byte, so a wrong length shows up as
// well.
std::string Bytes(const CString& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Records what reaches it, in order.
class BaseTestDialog : public CDialog {
public:
    explicit BaseTestDialog(UINT templateId = IDD_TEST) : CDialog(templateId) {}

    // Records before calling the base, so whatever the base call sets off is listed after "init".
    BOOL OnInitDialog() override
    {
        events.push_back("init");
        return CDialog::OnInitDialog();
    }
    void OnOK() override
    {
        events.push_back("OnOK");
        CDialog::OnOK();
    }
    void OnCancel() override
    {
        events.push_back("OnCancel");
        CDialog::OnCancel();
    }
    // Called in both directions: loading takes members to controls, saving takes controls back to
    // members. The event text keeps the two apart, so a test can tell that cancelling saved
    // nothing.
    void DoDataExchange(CDataExchange* exchange) override
    {
        events.push_back(exchange->m_bSaveAndValidate ? "exchange:save" : "exchange:load");
        EXPECT_EQ(exchange->m_pDlgWnd, this);
    }

    // Runs onOther inside the command handler, on the dialog's own thread. Tests use it to open a
    // message box or a second dialog while this one is still handling a message.
    void OnOtherInBase()
    {
        events.push_back("base:other");
        if (onOther)
            onOther();
    }
    // Hidden by the derived map's entries for the same button; "base:button" in a derived dialog's
    // events would mean the lookup went on after a match.
    void OnButtonInBase() { events.push_back("base:button"); }
    LRESULT OnValue()
    {
        events.push_back("base:value");
        return 1234;
    }

    const MessageMap* GetMessageMap() const override { return &messageMap; }
    static const MessageMap messageMap;

    std::vector<std::string> events;
    std::function<void()> onOther;
};

const MessageMapEntry baseEntries[] = {
    MAP_COMMAND(BN_CLICKED, IDC_OTHER, BaseTestDialog::OnOtherInBase),
    MAP_COMMAND(BN_CLICKED, IDC_BUTTON, BaseTestDialog::OnButtonInBase),
    MAP_MESSAGE(kValueMessage, BaseTestDialog::OnValue),
};
const MessageMap BaseTestDialog::messageMap = MAKE_MESSAGE_MAP(&CDialog::messageMap, baseEntries);

class DerivedTestDialog : public BaseTestDialog {
public:
    void OnButtonFirst() { events.push_back("derived:button:first"); }
    void OnButtonSecond() { events.push_back("derived:button:second"); }
    // The system keeps the low four bits of the command for itself, so they are masked off before
    // comparing: 0xF063 & 0xFFF0 is 0xF060, which is SC_CLOSE. Default then lets the system carry
    // out the command; without it the dialog would stay open.
    void OnSysCommand(UINT id, LPARAM)
    {
        events.push_back((id & 0xFFF0) == SC_CLOSE ? "syscommand:close" : "syscommand");
        Default();
    }
    // Passes on the system's own result, which the test expects to reach the sender as TRUE.
    LRESULT OnSetText()
    {
        events.push_back("settext");
        return Default();
    }
    HCURSOR OnQueryDragIcon() { return dragIcon; }
    // Creating the paint context begins painting and destroying it ends painting, which validates
    // the window. Without that the window would keep receiving WM_PAINT.
    void OnPaint()
    {
        CPaintDC dc(this);
        ++paints;
        paintedWithDc = dc.GetSafeHdc() != nullptr;
    }

    const MessageMap* GetMessageMap() const override { return &messageMap; }
    static const MessageMap messageMap;

    HCURSOR dragIcon = nullptr;
    int paints = 0;
    bool paintedWithDc = false;
};

// Two entries for the same button and code: the first in the table must win, so their order
// matters.
const MessageMapEntry derivedEntries[] = {
    MAP_COMMAND(BN_CLICKED, IDC_BUTTON, DerivedTestDialog::OnButtonFirst),
    MAP_COMMAND(BN_CLICKED, IDC_BUTTON, DerivedTestDialog::OnButtonSecond),
    MAP_MESSAGE(WM_SYSCOMMAND, DerivedTestDialog::OnSysCommand),
    MAP_MESSAGE(WM_SETTEXT, DerivedTestDialog::OnSetText),
    MAP_MESSAGE(WM_QUERYDRAGICON, DerivedTestDialog::OnQueryDragIcon),
    MAP_MESSAGE(WM_PAINT, DerivedTestDialog::OnPaint),
};
const MessageMap DerivedTestDialog::messageMap = MAKE_MESSAGE_MAP(&BaseTestDialog::messageMap, derivedEntries);

// Runs the dialog modally on this thread while script drives it from a
// second thread; the script ends the dialog. Gives DoModal's result.
INT_PTR RunDialog(CDialog& dialog, const std::string& caption, const std::function<void(HWND)>& script)
{
    // Equal to neither IDOK, IDCANCEL nor the usual failure value -1, so a call that never
    // delivered a result can be told apart.
    INT_PTR result = -2;
    ui::DriveModal(caption, [&] { result = dialog.DoModal(); }, [&](HWND window) {
        script(window);
        // Waits for the window to be gone, so a script that forgets to end its dialog is reported
        // as a failure here.
        EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(window); })) << "the dialog did not end";
    });
    return result;
}

// The application's main window for the length of a test.
struct MainWindow {
    // The destructor resets the pointer to null and not to an earlier value, so two of these must
    // not be nested.
    explicit MainWindow(CWnd* window) { application.m_pMainWnd = window; }
    ~MainWindow() { application.m_pMainWnd = nullptr; }
};

// Builds the message a control sends to its parent: id in the low word, notification code in the
// high word, control handle in lParam. For id 1002 and BN_DOUBLECLICKED (5) the first parameter is
// 5 * 65536 + 1002 = 328682. Being sent and not posted, it returns only after the handler has run.
LRESULT Command(HWND dialog, int id, UINT code)
{
    return SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

TEST(DialogRun, EndsThroughOkOrCancelWithTheirResult)
{
    const std::vector<std::string> okEvents = {"init", "exchange:load", "OnOK", "exchange:save"};
    // No "exchange:save" here: cancelling must not read the controls back.
    const std::vector<std::string> cancelEvents = {"init", "exchange:load", "OnCancel"};
    struct Case {
        const char* name;
        std::function<void(HWND)> end;
        INT_PTR result;
        // A reference to one of the two vectors above, which must therefore outlive the cases.
        const std::vector<std::string>& events;
    };
    // Makes a script that presses a key in the edit field. The inner lambda copies key, because it
    // runs after this call has returned.
    auto pressInEdit = [](UINT key) {
        return [key](HWND window) {
            HWND edit = GetDlgItem(window, IDC_EDIT);
            // SetFocus works only on windows attached to the calling thread's message queue, so it
            // has to run on the dialog's thread.
            ui::OnWindowThread(window, [edit] { SetFocus(edit); });
            EXPECT_EQ(ui::Focus(window), edit);
            ui::PressKey(edit, key);
        };
    };
    // Five ways to end the dialog, two results. The keys go to the edit field and not to a button,
    // so the dialog manager has to turn them into IDOK and IDCANCEL.
    const Case cases[] = {
        {"OK button", [](HWND window) { ui::Click(window, IDOK); }, IDOK, okEvents},
        {"Cancel button", [](HWND window) { ui::Click(window, IDCANCEL); }, IDCANCEL, cancelEvents},
        {"Enter in the edit field", pressInEdit(VK_RETURN), IDOK, okEvents},
        {"Escape in the edit field", pressInEdit(VK_ESCAPE), IDCANCEL, cancelEvents},
        {"WM_CLOSE", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }, IDCANCEL, cancelEvents},
    };

    // One object for every run: each run must start afresh.
    BaseTestDialog dialog;
    MainWindow mainWindow(&dialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is reused, so events of the previous run would otherwise stand before those
        // of this one.
        dialog.events.clear();
        INT_PTR result = RunDialog(dialog, kCaption, [&](HWND window) {
            ui::OnWindowThread(window, [&] {
                EXPECT_EQ(dialog.m_hWnd, window);
                EXPECT_EQ(AfxGetThread()->GetMainWnd(), &dialog);
                CString caption;
                dialog.GetWindowText(caption);
                EXPECT_EQ(Bytes(caption), kCaption);
            });
            c.end(window);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dialog.events, c.events);
        // The handle must be cleared after each run, or the object would refer to a destroyed
        // window.
        EXPECT_EQ(dialog.m_hWnd, nullptr);
    }
}

TEST(DialogMessageMap, FirstMatchingEntryWinsThenTheBaseChain)
{
    DerivedTestDialog dialog;
    LRESULT value = 0;
    INT_PTR result = RunDialog(dialog, kCaption, [&](HWND window) {
        Command(window, IDC_BUTTON, BN_CLICKED);       // the derived map's first entry
        Command(window, IDC_OTHER, BN_CLICKED);        // only the base map has it
        Command(window, IDC_BUTTON, BN_DOUBLECLICKED); // same control, no entry
        Command(window, IDC_OTHER, BN_SETFOCUS);
        // Sending across threads waits for the handler, so its return value 1234 is in place
        // before the dialog is closed.
        value = SendMessageW(window, kValueMessage, 0, 0);
        ui::Click(window, IDOK);                       // CDialog's map, the derived override
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(value, 1234);
    // Of six messages before the click on OK and that click itself, the two codes without an entry
    // leave no trace, and the button appears once, from the first derived entry.
    const std::vector<std::string> expected = {
        "init", "exchange:load", "derived:button:first", "base:other", "base:value", "OnOK", "exchange:save"};
    EXPECT_EQ(dialog.events, expected);
}

TEST(DialogMessageMap, ApplicationRoutesHelpCommandOnly)
{
    // Starts at -1, so the 0 checked below must have been written by the dispatch.
    LRESULT result = -1;
    EXPECT_TRUE(application.DispatchMessageMap(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0, &result));
    EXPECT_EQ(result, 0);
    // Same id but code 1 in the high word: the entry must match on both, not on the id alone.
    EXPECT_FALSE(application.DispatchMessageMap(WM_COMMAND, MAKEWPARAM(ID_HELP, 1), 0, &result));
    EXPECT_FALSE(application.DispatchMessageMap(WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, &result));
    EXPECT_FALSE(application.DispatchMessageMap(WM_PAINT, 0, 0, &result));
}

TEST(DialogDefault, GivesTheSystemsHandlingOfTheCurrentMessage)
{
    DerivedTestDialog dialog;
    LRESULT renamed = 0;
    std::string caption;
    INT_PTR result = RunDialog(dialog, kCaption, [&](HWND window) {
        // The title is sent as UTF-16, while the caption read back is compared as GBK bytes. The
        // handler must pass the message on unchanged through Default for the title to change at
        // all.
        renamed = SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"新标题"));
        caption = ui::Text(window);
        // The system turns the close command into WM_CLOSE, the dialog
        // manager that into IDCANCEL.
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(renamed, TRUE);
    EXPECT_EQ(caption, "新标题");
    EXPECT_EQ(result, IDCANCEL);
    const std::vector<std::string> expected = {"init", "exchange:load", "settext", "syscommand:close", "OnCancel"};
    EXPECT_EQ(dialog.events, expected);
}

TEST(DialogMessageMap, HandlersResultReachesTheSender)
{
    ICONINFO info{};
    // TRUE asks for an icon; FALSE would make a cursor.
    info.fIcon = TRUE;
    info.hbmMask = CreateBitmap(32, 32, 1, 1, nullptr);
    info.hbmColor = CreateBitmap(32, 32, 1, 32, nullptr);
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);

    DerivedTestDialog dialog;
    dialog.dragIcon = icon;
    LRESULT dragIcon = 0;
    RunDialog(dialog, kCaption, [&](HWND window) {
        dragIcon = SendMessageW(window, WM_QUERYDRAGICON, 0, 0);
        ui::Click(window, IDCANCEL);
    });
    // Icon and cursor handles are interchangeable in Windows, so the HCURSOR the handler returned
    // can be compared as an HICON.
    EXPECT_EQ(reinterpret_cast<HICON>(dragIcon), icon);

    // Without the entry the system answers, with an icon of its own.
    BaseTestDialog plain;
    RunDialog(plain, kCaption, [&](HWND window) {
        dragIcon = SendMessageW(window, WM_QUERYDRAGICON, 0, 0);
        ui::Click(window, IDCANCEL);
    });
    EXPECT_NE(reinterpret_cast<HICON>(dragIcon), icon);

    // CreateIconIndirect copies the bitmaps, so the icon and both bitmaps are released separately.
    // This comes after the last dialog, since the handler hands out the same icon while its dialog
    // runs.
    DestroyIcon(icon);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
}

TEST(DialogPaint, PaintContextValidatesTheWindow)
{
    DerivedTestDialog dialog;
    RunDialog(dialog, kCaption, [&](HWND window) {
        ui::OnWindowThread(window, [&] {
            // The dialog may already have painted while opening, so only the increase is checked.
            int before = dialog.paints;
            InvalidateRect(window, nullptr, TRUE);
            // Sends WM_PAINT at once if part of the window is invalid, so the count is settled
            // before the next line.
            UpdateWindow(window);
            EXPECT_EQ(dialog.paints, before + 1);
            EXPECT_TRUE(dialog.paintedWithDc);
            // No update region is left, which shows that the handler's paint context validated the
            // window.
            EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
        });
        ui::Click(window, IDCANCEL);
    });
}

TEST(WindowText, GbkBytesThroughTheAnsiFunctions)
{
    std::string longText;
    // Ends at 6000 bytes or more, so reading through a small fixed buffer would cut the text.
    while (longText.size() < 6000)
        longText += "启动 TCP 服务成功，端口：554 ";
    BaseTestDialog dialog;
    RunDialog(dialog, kCaption, [&](HWND window) {
        ui::OnWindowThread(window, [&] {
            CWnd edit = dialog.GetDlgItem(IDC_EDIT);
            edit.SetWindowText("发送数据成功");
            // Longer than the 12 bytes about to be read, so leftovers of the old text would show
            // in the result.
            CString text("something longer than what the control holds");
            edit.GetWindowText(text);
            EXPECT_EQ(Bytes(text), kSentGbk);
        });
        // Read as UTF-16 and turned into GBK: the bytes were GBK text.
        EXPECT_EQ(ui::ItemText(window, IDC_EDIT), kSentGbk);

        ui::SetItemText(window, IDC_EDIT, longText);
        ui::OnWindowThread(window, [&] {
            CWnd edit = dialog.GetDlgItem(IDC_EDIT);
            CString text;
            edit.GetWindowText(text);
            EXPECT_EQ(Bytes(text), longText);

            edit.SetWindowText("");
            // The object still holds the long text; reading an empty control must clear it.
            edit.GetWindowText(text);
            EXPECT_TRUE(text.IsEmpty());

            edit.EnableWindow(FALSE);
            EXPECT_FALSE(edit.IsWindowEnabled());
            edit.EnableWindow(TRUE);
            EXPECT_TRUE(edit.IsWindowEnabled());
        });
        ui::Click(window, IDCANCEL);
    });
}

TEST(ListBox, AppendsSelectsAndReadsWholeLines)
{
    std::string longLine = "  3 09:05:07 收到数据: [";
    // Adds double-byte characters and a percent sign until the line has at least 1500 bytes, so
    // both truncation and use of the text as a format would show.
    while (longLine.size() < 1500)
        longLine += "中文\xB0\xA1 100% ";
    longLine += "]";
    std::vector<std::string> lines = {"  1 00:00:00 启动 TCP 服务成功，端口：554", "  2 00:00:01 接收到客户端的连接", longLine};

    BaseTestDialog dialog;
    RunDialog(dialog, kCaption, [&](HWND window) {
        ui::OnWindowThread(window, [&] {
            CListBox list(dialog.GetDlgItem(IDC_LIST));
            EXPECT_EQ(list.GetCount(), 0);
            // -1 is LB_ERR, the list box's answer when nothing is selected.
            EXPECT_EQ(list.GetCurSel(), -1);
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(list.AddString(lines[i].c_str()), static_cast<int>(i));
            EXPECT_EQ(list.GetCount(), 3);
            EXPECT_EQ(list.GetCurSel(), -1);

            list.SetCurSel(2);
            EXPECT_EQ(list.GetCurSel(), 2);
            CString text;
            list.GetText(2, text);
            EXPECT_EQ(Bytes(text), longLine);
            list.GetText(0, text);
            EXPECT_EQ(Bytes(text), lines[0]);
            // With three lines the last index is 2, so 3 is out of range. The text must end up
            // empty and not keep the line read just before.
            list.GetText(3, text);
            EXPECT_TRUE(text.IsEmpty());

            // Selecting a line far below brings it into view.
            for (int i = 3; i < 60; ++i) {
                lines.push_back("line " + std::to_string(i));
                EXPECT_EQ(list.AddString(lines.back().c_str()), i);
            }
            list.SetCurSel(59);
            EXPECT_EQ(list.GetCurSel(), 59);
            RECT client{}, item{}, visible{};
            list.GetClientRect(&client);
            // The rectangle is in the list's client coordinates and can lie outside its client
            // area, so only an overlap with that area proves that the line is in view.
            list.SendMessage(LB_GETITEMRECT, 59, reinterpret_cast<LPARAM>(&item));
            EXPECT_TRUE(IntersectRect(&visible, &client, &item));
            // A top index above 0 shows that the list really scrolled and was not simply tall
            // enough for all 60 lines.
            EXPECT_GT(list.SendMessage(LB_GETTOPINDEX), 0);
        });
        HWND list = GetDlgItem(window, IDC_LIST);
        EXPECT_EQ(ui::ListLines(list), lines);
        EXPECT_EQ(ui::ListSelection(list), 59);
        ui::Click(window, IDCANCEL);
    });
}

TEST(StringResource, PresentLongAndMissingStrings)
{
    CString text("previous");
    EXPECT_TRUE(text.LoadString(IDS_PRESENT));
    EXPECT_EQ(Bytes(text), "框架字符串资源");

    std::string longText;
    // 60 repeats of 6 double-byte characters make 720 bytes, more than a 256-byte buffer would
    // hold.
    for (int i = 0; i < 60; ++i)
        longText += "长字符串资源";
    EXPECT_TRUE(text.LoadString(IDS_LONG));
    EXPECT_EQ(Bytes(text), longText);

    // A missing string must also clear the text; the long string loaded before must not remain.
    EXPECT_FALSE(text.LoadString(IDS_MISSING));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(Application, OneApplicationObjectNamedAfterTheProgram)
{
    EXPECT_EQ(AfxGetApp(), &application);
    EXPECT_EQ(AfxGetThread(), &application);
    EXPECT_STREQ(application.GetAppName(), "framework_dialog_test");
    EXPECT_TRUE(application.InitInstance());
    EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleA(nullptr));
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(IDD_TEST), RT_DIALOG), GetModuleHandleA(nullptr));

    // A second object keeps the name it is given and takes nothing over.
    {
        // Lives in a block of its own, so the check after it also covers the destructor, which
        // must not unregister the first object.
        CWinApp named("Fennic");
        EXPECT_STREQ(named.GetAppName(), "Fennic");
        EXPECT_EQ(AfxGetApp(), &application);
    }
    EXPECT_EQ(AfxGetApp(), &application);

    application.SetRegistryKey("应用程序向导生成的本地应用程序");
    EXPECT_STREQ(application.GetRegistryKey(), "应用程序向导生成的本地应用程序");
}

TEST(Application, StartSetsTheMultiByteCodePageToTheSystemsAnsiOne)
{
    ASSERT_EQ(GetACP(), 936u) << "the tests run in the Chinese code page";
    // Code page 1252 has no lead bytes, so 0xB5 is not one until AfxWinInit changes the setting.
    // Starting from 936 the test could not see any effect.
    ASSERT_EQ(_setmbcp(1252), 0);
    EXPECT_FALSE(_ismbblead(0xB5));
    EXPECT_TRUE(AfxWinInit());
    EXPECT_EQ(_getmbcp(), 936);
    EXPECT_TRUE(_ismbblead(0xB5));  // the first byte of a GBK character
}

// What a message box showed, read while it was up.
struct ShownBox {
    std::string caption;
    std::string text;
    bool informationIcon = false;
    bool anyIcon = false;
    bool cancelButton = false;
    HWND owner = nullptr;
    // Starts as true, so the check for a disabled owner passes only if the state was really read.
    bool ownerEnabled = true;
};

// Called by EnumChildWindows for each child; found is the address of the HICON to fill. The style
// word holds other flags too, so the static control's type is masked out before comparing.
// Returning FALSE stops at the first visible icon; with none, the caller's null stays.
BOOL CALLBACK FindIcon(HWND child, LPARAM found)
{
    char name[16] = {};
    GetClassNameA(child, name, sizeof name);
    if (lstrcmpiA(name, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child)) {
        *reinterpret_cast<HICON*>(found) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}

// Waits for a message box that boxThread shows, reads it and presses its
// OK. When none comes, the thread's modal loop is told to quit, so that the
// box, open or still to come, does not hold the test until CTest ends it.
ShownBox ReadAndDismissMessageBox(DWORD boxThread, const std::vector<HWND>& besides = {})
{
    ShownBox shown;
    HWND box = ui::WaitFor([&] { return ui::FindMessageBox(GetCurrentProcessId(), besides); });
    if (!box) {
        ADD_FAILURE() << "no message box appeared";
        PostThreadMessageW(boxThread, WM_QUIT, 0, 0);
        return shown;
    }
    shown.caption = ui::Text(box);
    shown.text = ui::MessageBoxText(box);
    HICON icon = nullptr;
    EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&icon));
    shown.anyIcon = icon != nullptr;
    shown.informationIcon = icon && icon == LoadIconA(nullptr, IDI_INFORMATION);
    shown.cancelButton = GetDlgItem(box, IDCANCEL) != nullptr;
    shown.owner = GetWindow(box, GW_OWNER);
    if (shown.owner)
        shown.ownerEnabled = IsWindowEnabled(shown.owner) != FALSE;
    ui::DismissMessageBox(box);
    return shown;
}

TEST(AppMessageBox, CaptionedWithTheProgramsNameShowingTextAndIcon)
{
    ShownBox shown;
    const DWORD thisThread = GetCurrentThreadId();
    std::thread closer([&] { shown = ReadAndDismissMessageBox(thisThread); });
    int result = AfxMessageBox("发送数据成功", MB_OK | MB_ICONINFORMATION, 0);
    closer.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown.caption, "framework_dialog_test");
    EXPECT_EQ(shown.text, kSentGbk);
    EXPECT_TRUE(shown.informationIcon);
    EXPECT_FALSE(shown.cancelButton);
    EXPECT_EQ(shown.owner, nullptr);

    closer = std::thread([&] { shown = ReadAndDismissMessageBox(thisThread); });
    result = AfxMessageBox(IDS_PRESENT);
    closer.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown.caption, "framework_dialog_test");
    EXPECT_EQ(shown.text, "框架字符串资源");
    EXPECT_FALSE(shown.anyIcon);
}

TEST(AppMessageBox, ModalOverTheMainWindow)
{
    BaseTestDialog dialog;
    MainWindow mainWindow(&dialog);
    std::atomic<int> result{0};
    dialog.onOther = [&] { result = AfxMessageBox("保存日志失败！"); };
    ShownBox shown;
    RunDialog(dialog, kCaption, [&](HWND window) {
        ui::Click(window, IDC_OTHER);
        shown = ReadAndDismissMessageBox(GetWindowThreadProcessId(window, nullptr), {window});
        EXPECT_TRUE(ui::WaitUntil([&] { return result != 0; }));
        EXPECT_EQ(shown.owner, window);
        EXPECT_FALSE(shown.ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(window));
        ui::Click(window, IDCANCEL);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown.text, "保存日志失败！");
    EXPECT_EQ(shown.caption, "framework_dialog_test");
}

TEST(DialogRun, ParentlessDialogOpensOverTheMainWindow)
{
    BaseTestDialog outer;
    // Given no parent, it must take the application's main window as its owner.
    BaseTestDialog inner(IDD_TEST_INNER);
    MainWindow mainWindow(&outer);
    std::atomic<INT_PTR> innerResult{0};
    // Runs a second modal loop inside the outer dialog's handler; the outer handler goes on only
    // when the inner dialog ends.
    outer.onOther = [&] { innerResult = inner.DoModal(); };
    RunDialog(outer, kCaption, [&](HWND window) {
        ui::Click(window, IDC_OTHER);
        HWND innerWindow = ui::WaitFor([] { return ui::FindTopLevel(GetCurrentProcessId(), kInnerCaption); });
        ASSERT_NE(innerWindow, nullptr);
        EXPECT_EQ(GetWindow(innerWindow, GW_OWNER), window);
        EXPECT_FALSE(IsWindowEnabled(window));
        ui::Click(innerWindow, IDOK);
        // Waits for DoModal to return, not just for the click, before checking that the outer
        // window is enabled again.
        EXPECT_TRUE(ui::WaitUntil([&] { return innerResult != 0; }));
        EXPECT_TRUE(IsWindowEnabled(window));
        ui::Click(window, IDCANCEL);
    });
    EXPECT_EQ(innerResult, IDOK);
    const std::vector<std::string> expected = {"init", "exchange:load", "OnOK", "exchange:save"};
    EXPECT_EQ(inner.events, expected);
    EXPECT_EQ(inner.m_hWnd, nullptr);
}

TEST(SystemMenu, InProcessMenuTakesNewEntries)
{
    BaseTestDialog dialog;
    RunDialog(dialog, kCaption, [&](HWND window) {
        ui::OnWindowThread(window, [&] {
            // With FALSE the window gets its own copy of the system menu, which can be changed
            // without affecting other windows.
            CMenu menu = dialog.GetSystemMenu(FALSE);
            ASSERT_TRUE(menu);
            int before = GetMenuItemCount(menu.m_hMenu);
            EXPECT_GT(before, 0);
            menu.AppendMenu(MF_SEPARATOR);
            // The system uses the low four bits of a system menu command, so an id here needs them
            // clear, as 0x0010 has, and must lie below the system's own commands from 0xF000 up.
            menu.AppendMenu(MF_STRING, 0x0010, "关于 框架测试(&A)...");
            ASSERT_EQ(GetMenuItemCount(menu.m_hMenu), before + 2);
            // Positions count from zero: if the menu had 7 entries, the separator is at 7 and the
            // new command at 8.
            EXPECT_EQ(GetMenuItemID(menu.m_hMenu, before + 1), 0x0010u);
            char text[64] = {};
            GetMenuStringA(menu.m_hMenu, before + 1, text, sizeof text, MF_BYPOSITION);
            EXPECT_EQ(std::string(text), "关于 框架测试(&A)...");
            EXPECT_EQ(GetMenuState(menu.m_hMenu, before, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));

            // A control has no system menu.
            EXPECT_FALSE(dialog.GetDlgItem(IDC_EDIT).GetSystemMenu(FALSE));
        });
        ui::Click(window, IDCANCEL);
    });
}

}  // namespace
