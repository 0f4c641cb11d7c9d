/*
 * Drives the two programs from outside through the ui helpers: Launch stores the process and its
 * dialog, and the other methods post clicks and text to that dialog and poll for the outcome.
 * Launch must have succeeded before anything else is called. Results come back as message box text
 * or log lines, and an empty string can mean that no box came.
 */
#include "tests/support/kit_programs.h"

namespace kit {

std::string ludrow::Caption() { return ui::Gbk(u8"Varnesse教学专用-Socket服务器端"); }
std::string fennic::Caption() { return ui::Gbk(u8"Varnesse教学专用-Socket客户端"); }

bool RunningProgram::Launch(const std::string& unixPath, const std::string& captionGbk) {
    program_ = ui::Start(unixPath);
    if (!program_.process) return false;
    dialog_ = ui::WaitFor([&] { return ui::FindTopLevel(program_.processId, captionGbk); });
    return dialog_ != nullptr;
}

// The text is read and whileShown runs before the dismissal, because the box's window is gone
// afterwards; the handle handed out then serves only for comparison or IsWindow. False can also
// mean that the box stayed open, with boxText already filled.
bool RunningProgram::PressAndAnswerBox(int buttonId, std::string* boxText, HWND* boxBeforeDismissing,
                                       const std::function<void(HWND)>& whileShown) {
    ui::Click(dialog_, buttonId);
    HWND box = ui::WaitFor([&] { return ui::FindMessageBox(program_.processId, {dialog_}); });
    if (!box) return false;
    if (boxText) *boxText = ui::MessageBoxText(box);
    if (boxBeforeDismissing) *boxBeforeDismissing = box;
    if (whileShown) whileShown(box);
    ui::DismissMessageBox(box);
    return ui::WaitUntil([&] { return !IsWindow(box); });
}

bool RunningProgram::Close() {
    ui::Click(dialog_, IDCANCEL);
    return ui::WaitForExit(program_);
}

bool Receiver::StartService(int port, std::string* failureText) {
    // Earlier lines stay in the log, so success is growth beyond this count: with 3 lines before,
    // a fourth means started.
    size_t before = Log().size();
    ui::SetItemText(dialog_, ludrow::kPort, std::to_string(port));
    ui::Click(dialog_, ludrow::kStart);
    bool started = false;
    HWND box = nullptr;
    // Each poll looks for both outcomes, so a refused start ends the wait as soon as its box
    // appears.
    ui::WaitUntil([&] {
        started = Log().size() > before;
        box = ui::FindMessageBox(program_.processId, {dialog_});
        return started || box;
    });
    if (box) {
        if (failureText) *failureText = ui::MessageBoxText(box);
        ui::DismissMessageBox(box);
        ui::WaitUntil([&] { return !IsWindow(box); });
    }
    return started;
}

std::vector<std::string> Receiver::Log() const { return ui::ListLines(GetDlgItem(dialog_, ludrow::kLog)); }

bool Receiver::WaitForLines(size_t count, int timeoutMs) const {
    return ui::WaitUntil([&] { return Log().size() >= count; }, timeoutMs);
}

std::string Receiver::SaveLog() {
    std::string text;
    PressAndAnswerBox(ludrow::kSaveLog, &text);
    return text;
}

std::string Sender::Send(const std::string* host, const std::string* port, const std::string* text) {
    if (host) ui::SetItemText(dialog_, fennic::kHost, *host);
    if (port) ui::SetItemText(dialog_, fennic::kPort, *port);
    if (text) ui::SetItemText(dialog_, fennic::kText, *text);
    std::string result;
    PressAndAnswerBox(fennic::kSend, &result);
    return result;
}

// In "  1 09:05:07 text" the space after the number is at index 3, and 10 more (space, eight of
// time, space) give 13, where the text starts. A shorter line gives an empty string.
std::string LogText(const std::string& line) {
    // The number takes at least three columns; the time is "hh:mm:ss".
    size_t afterNumber = line.find(' ', line.find_first_not_of(' '));
    if (afterNumber == std::string::npos || line.size() < afterNumber + 10) return {};
    return line.substr(afterNumber + 10);
}

}  // namespace kit
