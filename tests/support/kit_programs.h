#pragma once

// Fennic.exe and Ludrow.exe as users run them: separate processes, found by
// their captions and driven through window messages.

#include "tests/support/ui_driver.h"

#include <string>
#include <vector>

namespace kit {

// The controls that users press and read.
namespace ludrow {
constexpr int kStart = 1000, kPort = 1002, kStop = 1003, kLog = 1004, kSaveLog = 1009, kClose = IDCANCEL;
std::string Caption();  // "Varnesse教学专用-Socket服务器端", GBK
}  // namespace ludrow
namespace fennic {
constexpr int kSend = IDOK, kClose = IDCANCEL, kHost = 1000, kPort = 1001, kText = 1002;
std::string Caption();  // "Varnesse教学专用-Socket客户端", GBK
}  // namespace fennic

class RunningProgram {
public:
    RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() { ui::Stop(program_); }

    // Starts the program and waits for its dialog; false if none came.
    bool Launch(const std::string& unixPath, const std::string& captionGbk);
    HWND dialog() const { return dialog_; }
    DWORD processId() const { return program_.processId; }
    // Presses the button and returns the message box that it brings up (its
    // text in boxText), dismissed; false when no box came.
    bool PressAndAnswerBox(int buttonId, std::string* boxText, HWND* boxBeforeDismissing = nullptr,
                           const std::function<void(HWND)>& whileShown = {});
    // Closes the dialog as the Close button does and waits for the process.
    bool Close();
    // Leaves the program running on its own.
    void Detach() {
        CloseHandle(program_.process);
        program_ = ui::Program{};
    }

protected:
    ui::Program program_;
    HWND dialog_ = nullptr;
};

class Receiver : public RunningProgram {
public:
    bool Launch(const std::string& unixPath) { return RunningProgram::Launch(unixPath, ludrow::Caption()); }
    // Types the port and presses Start; true once the start line is logged.
    // When a warning box comes instead, its text goes to failureText.
    bool StartService(int port, std::string* failureText = nullptr);
    std::vector<std::string> Log() const;
    // Waits until the log holds at least count lines.
    bool WaitForLines(size_t count, int timeoutMs = ui::kUntilTestLimit) const;
    // Presses Save log and returns the message box's text.
    std::string SaveLog();
};

class Sender : public RunningProgram {
public:
    bool Launch(const std::string& unixPath) { return RunningProgram::Launch(unixPath, fennic::Caption()); }
    // Fills the fields given (empty pointers leave a field as it is), presses
    // Send and returns the result box's text.
    std::string Send(const std::string* host, const std::string* port, const std::string* text);
};

// The text of a log line after its number and time: "  1 09:05:07 text".
std::string LogText(const std::string& line);

}  // namespace kit
