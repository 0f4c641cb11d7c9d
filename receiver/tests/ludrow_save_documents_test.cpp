// Ludrow.exe as its own process where c:\ludrow.log cannot be created: a
// folder of that name refuses the file with access denied, as the root of C:
// refuses a standard user. The prefix's Documents is a scratch folder, found
// by the program through the shell as on Windows.

#include "receiver/tests/documents_folder.h"
#include "receiver/tests/receiver_test_support.h"

#include "ostrel/ostrel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

namespace fs = std::filesystem;

constexpr int kStart = 1000, kPort = 1002, kSave = 1009;

class LudrowSaveToDocuments : public testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ignored;
        std::remove(kFirst);
        fs::remove(kFirst, ignored);  // a folder an earlier run left
        ASSERT_TRUE(CreateDirectoryA(kFirst, nullptr));
        m_documents = fs::temp_directory_path() / "ludrow-program-documents";
        fs::remove_all(m_documents, ignored);
        fs::create_directories(m_documents);
        m_redirect = std::make_unique<DocumentsFolder>(m_documents.wstring());
        ASSERT_TRUE(m_redirect->IsSet());

        m_program = ui::Start(LUDROW_EXE);
        ASSERT_NE(m_program.process, nullptr) << LUDROW_EXE;
        m_dialog = ui::WaitFor([&] { return ui::FindTopLevel(m_program.processId, kCaption); });
        ASSERT_NE(m_dialog, nullptr) << "no service dialog appeared";
    }
    void TearDown() override
    {
        ui::Stop(m_program);
        m_redirect.reset();
        RemoveDirectoryA(kFirst);
        std::error_code ignored;
        fs::remove_all(m_documents, ignored);
    }

    static constexpr const char* kFirst = "c:\\ludrow.log";
    fs::path m_documents;
    std::unique_ptr<DocumentsFolder> m_redirect;
    ui::Program m_program;
    HWND m_dialog = nullptr;
};

TEST_F(LudrowSaveToDocuments, TheLogGoesToDocumentsAndTheBoxNamesThePath)
{
    int port = ui::FreePort();
    ui::SetItemText(m_dialog, kPort, std::to_string(port));
    ui::Click(m_dialog, kStart);
    ASSERT_TRUE(WaitForLogLines(m_dialog, 1));
    ASSERT_EQ(TcpSendString("127.0.0.1", port, "这是 a tcp test."), 1);
    ASSERT_TRUE(WaitForLogLines(m_dialog, 4));
    std::vector<std::string> lines = LogLines(m_dialog);

    ui::Click(m_dialog, kSave);
    HWND box = WaitForMessageBox(m_program.processId);
    ASSERT_NE(box, nullptr);
    std::string saved = (m_documents / "ludrow.log").string();
    EXPECT_EQ(ui::MessageBoxText(box), "日志已经保存到了 " + saved + " 文件。");
    ASSERT_TRUE(Dismiss(box));

    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\r\n";
    EXPECT_EQ(ReadFileBytes(saved), expected);
    EXPECT_TRUE(fs::is_directory(kFirst));
    EXPECT_TRUE(fs::is_empty(kFirst));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_documents), fs::directory_iterator()), 1);
}

}  // namespace
