// Stands in for netsh.exe in a test prefix: appends its command line, in
// UTF-8, as one line of netsh.log beside itself, and fails as netsh does
// when the firewall service is off, so that a test sees both what the
// package asked for and that a failing netsh does not fail the install.

#include <windows.h>

#include <string>

int main() {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 2;
    std::wstring log(self, length);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"netsh.log";

    const wchar_t* commandLine = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    std::string line(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, &line[0], size, nullptr, nullptr);
    line += "\r\n";

    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    bool recorded = WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
    CloseHandle(file);
    return recorded ? 1 : 2;
}
