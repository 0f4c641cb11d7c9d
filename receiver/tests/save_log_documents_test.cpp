// Save log where the first place refuses the file: the log goes to
// ludrow.log in the user's Documents, and only when access was denied.
// The dialog runs in-process with its first place in a scratch folder; the
// shell's Documents folder is pointed at another one.

#include "receiver/tests/dialog_fixture.h"
#include "receiver/tests/documents_folder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

namespace fs = std::filesystem;

const wchar_t* const kSaveFailed = L"保存日志失败！";

std::wstring SavedTo(const fs::path& file)
{
    return L"日志已经保存到了 " + file.wstring() + L" 文件。";
}

// The names in a folder, and in the folders below it.
std::set<std::wstring> Tree(const fs::path& folder)
{
    std::set<std::wstring> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        names.insert(fs::relative(entry.path(), folder).wstring());
    return names;
}

class SaveLogToDocumentsTest : public ReceiverDialogTest {
protected:
    void SetUp() override
    {
        ReceiverDialogTest::SetUp();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / (std::string("ludrow-documents-") + info->name());
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        fs::create_directories(m_dir);
        // A folder where the file should be: creating the file is refused
        // with access denied, as the root of C: refuses a standard user.
        m_first = m_dir / "ludrow.log";
        fs::create_directory(m_first);
        m_firstPath = m_first.string();
        m_dialog->m_logPath = m_firstPath.c_str();
        m_documents = m_dir / "Documents";
        fs::create_directory(m_documents);
    }
    void TearDown() override
    {
        m_redirect.reset();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    void PointDocumentsAt(const fs::path& folder)
    {
        m_redirect.reset();  // gives the value it found back first
        m_redirect = std::make_unique<DocumentsFolder>(folder.wstring());
        ASSERT_TRUE(m_redirect->IsSet());
    }

    // Presses Save log; the text of the one box it shows, which is then
    // dismissed (L"" when none came or a second one followed).
    std::wstring Save(HWND dialog)
    {
        ui::Click(dialog, IDC_SAVE_LOG);
        HWND box = WaitForMessageBox(GetCurrentProcessId());
        if (!box)
            return L"";
        wchar_t text[1024] = {};
        GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 1024);
        if (!Dismiss(box))
            return L"";
        ui::OnWindowThread(dialog, [] {});
        if (ui::FindMessageBox(GetCurrentProcessId()))
            return L"";
        return text;
    }

    void AddLines(HWND dialog, const std::vector<const char*>& texts)
    {
        ui::OnWindowThread(dialog, [&] {
            for (const char* text : texts)
                m_dialog->AddLog(text);
        });
    }

    fs::path m_dir;
    fs::path m_first;
    std::string m_firstPath;
    fs::path m_documents;
    std::unique_ptr<DocumentsFolder> m_redirect;
};

TEST_F(SaveLogToDocumentsTest, RefusedAtTheFirstPlaceTheLogGoesToDocumentsAndTheBoxNamesIt)
{
    PointDocumentsAt(m_documents);
    fs::path saved = m_documents / "ludrow.log";
    ASSERT_TRUE(WriteFileBytes(saved.string(), std::string(3000, '#')));  // an older save, replaced
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        ASSERT_TRUE(Send(port, "a\nb 100%"));
        ASSERT_TRUE(WaitForLogLines(dialog, 4));
        EXPECT_EQ(Save(dialog), SavedTo(saved));
        EXPECT_EQ(ReadFileBytes(saved.string()), "  1 09:05:07 " + StartLine(port) + "\r\n"
                                                 "  2 09:05:07 接收到客户端的连接\r\n"
                                                 "  3 09:05:07 收到数据: [a\r\nb 100%]\r\n"
                                                 "  4 09:05:07 客户端关闭\r\n");
        EXPECT_EQ(LogLines(dialog).size(), 4u);

        // Each save goes the same way and writes the whole log anew.
        AddLines(dialog, {"x"});
        EXPECT_EQ(Save(dialog), SavedTo(saved));
        EXPECT_EQ(ReadFileBytes(saved.string()).size(), fs::file_size(saved));
        EXPECT_NE(ReadFileBytes(saved.string()).find("  5 09:05:07 x\r\n"), std::string::npos);
    });
    // Nothing else was written: the refused place is still an empty folder.
    EXPECT_EQ(Tree(m_dir), (std::set<std::wstring>{L"Documents", L"Documents\\ludrow.log", L"ludrow.log"}));
    EXPECT_TRUE(fs::is_directory(m_first));
}

// The ANSI code page (936) cannot spell this folder: the file is made under
// its own name, not under a best-fit one, and the box shows the name whole.
TEST_F(SaveLogToDocumentsTest, ADocumentsFolderOutsideTheAnsiCodePage)
{
    fs::path documents = m_dir / L"Documents \u00F1 \uD55C \u6587\u6863";
    fs::create_directory(documents);
    PointDocumentsAt(documents);
    Run([&](HWND dialog) {
        AddLines(dialog, {"\xD6\xD0\xCE\xC4"});  // 中文, in GBK
        EXPECT_EQ(Save(dialog), SavedTo(documents / "ludrow.log"));
    });
    std::ifstream in(documents / "ludrow.log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "  1 09:05:07 \xD6\xD0\xCE\xC4\r\n");
    EXPECT_EQ(Tree(m_dir), (std::set<std::wstring>{L"Documents", documents.filename().wstring(),
                                                   documents.filename().wstring() + L"\\ludrow.log",
                                                   L"ludrow.log"}));
}

// Every other failure, and a failure at Documents too, answers as before
// and leaves Documents as it was.
TEST_F(SaveLogToDocumentsTest, OtherFailuresAnswerSaveFailedAndWriteNothingElse)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    HANDLE held = INVALID_HANDLE_VALUE;
    auto holdWithoutSharing = [&held](const fs::path& file) {
        ASSERT_TRUE(WriteFileBytes(file.string(), "held\r\n"));
        held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    };
    const Case cases[] = {
        {"the first place in a missing folder",
         [&] {
             m_firstPath = (m_dir / "no such folder" / "ludrow.log").string();
             m_dialog->m_logPath = m_firstPath.c_str();
             PointDocumentsAt(m_documents);
         }},
        {"the first place held by another program",
         [&] {
             fs::remove(m_first);
             holdWithoutSharing(m_first);
             PointDocumentsAt(m_documents);
         }},
        {"refused, and Documents is missing", [&] { PointDocumentsAt(m_dir / "no Documents"); }},
        {"refused, and Documents holds a folder ludrow.log",
         [&] {
             fs::create_directory(m_documents / "ludrow.log");
             PointDocumentsAt(m_documents);
         }},
        {"refused, and Documents\\ludrow.log is held by another program",
         [&] {
             holdWithoutSharing(m_documents / "ludrow.log");
             PointDocumentsAt(m_documents);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // each case in a fresh folder, with a fresh dialog
        SetUp();
        c.arrange();
        std::set<std::wstring> before = Tree(m_dir);
        Run([&](HWND dialog) {
            AddLines(dialog, {"one", "two"});
            EXPECT_EQ(Save(dialog), kSaveFailed);
            EXPECT_EQ(LogLines(dialog).size(), 2u);
        });
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        EXPECT_EQ(Tree(m_dir), before);
        EXPECT_NE(ReadFileBytes((m_documents / "ludrow.log").string()), "  1 09:05:07 one\r\n  2 09:05:07 two\r\n");
    }
}

}  // namespace
