// Runs a lesson's road with the real programs: starts Ludrow.exe and
// Fennic.exe side by side and, unless told only to arrange them, presses
// Start in Ludrow and Send in Fennic, prints Ludrow's log in UTF-8 and takes
// pictures of the windows.
//
//   kit_demo LUDROW_EXE FENNIC_EXE [--arrange-only] [--port N] [--shots DIR]
//
// Exit status: 0 when the default text reached Ludrow's log; 3 when the
// service could not start on the port; 1 on anything else.

#include "tests/support/kit_programs.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const std::string kDefaultText = "This is a tcp test.";

void Say(const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes what the screen shows inside the window's rectangle as a 24-bit BMP.
bool Capture(HWND window, const std::string& path) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    int stride = (width * 3 + 3) & ~3;
    std::string pixels(static_cast<size_t>(stride) * height, '\0');
    GetDIBits(memory, bitmap, 0, height, &pixels[0], reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool written = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                   std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

// Ludrow on the left, Fennic to its right, both near the top.
void Arrange(HWND receiver, HWND sender) {
    RECT r;
    GetWindowRect(receiver, &r);
    SetWindowPos(receiver, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(sender, nullptr, 10 + (r.right - r.left) + 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int main(int argc, char** argv) {
    ui::GiveEachWaitTheLimit();  // it runs longer than one test
    if (argc < 3) {
        std::fprintf(stderr, "usage: kit_demo LUDROW_EXE FENNIC_EXE [--arrange-only] [--port N] [--shots DIR]\n");
        return 1;
    }
    std::string ludrowExe = argv[1], fennicExe = argv[2], shots;
    bool arrangeOnly = false;
    int port = 554;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--arrange-only")) arrangeOnly = true;
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--shots") && i + 1 < argc) shots = argv[++i];
    }
    auto shot = [&](HWND window, const char* name) {
        if (!shots.empty() && !Capture(window, shots + "\\" + name + ".bmp"))
            std::fprintf(stderr, "kit_demo: could not take the picture %s\n", name);
    };

    kit::Receiver receiver;
    kit::Sender sender;
    if (!receiver.Launch(ludrowExe) || !sender.Launch(fennicExe)) {
        std::fprintf(stderr, "kit_demo: Ludrow or Fennic did not open its window\n");
        return 1;
    }
    Arrange(receiver.dialog(), sender.dialog());
    if (arrangeOnly) {
        receiver.Detach();
        sender.Detach();
        return 0;
    }

    std::string failure;
    if (!receiver.StartService(port, &failure)) {
        Say(ui::Utf8(failure));
        receiver.Close();
        sender.Close();
        return 3;
    }
    if (port != 554) ui::SetItemText(sender.dialog(), kit::fennic::kPort, std::to_string(port));
    std::string result;
    sender.PressAndAnswerBox(kit::fennic::kSend, &result, nullptr, [&](HWND box) {
        Sleep(300);  // the box's first paint
        shot(box, "message-box");
    });
    Say(u8"Fennic: " + ui::Utf8(result));
    receiver.WaitForLines(4);
    Sleep(200);  // the last repaint of the log before its picture

    shot(receiver.dialog(), "ludrow");
    shot(sender.dialog(), "fennic");
    if (!shots.empty()) {
        PostMessageW(sender.dialog(), WM_SYSCOMMAND, 0x0010, 0);
        HWND about = ui::WaitFor([&] { return ui::FindTopLevel(sender.processId(), ui::Gbk(u8"关于 Fennic")); });
        if (about) {
            Sleep(200);
            shot(about, "about");
            PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            ui::WaitUntil([&] { return !IsWindow(about); });
        }
    }

    bool arrived = false;
    Say(u8"Ludrow:");
    for (const std::string& line : receiver.Log()) {
        Say(ui::Utf8(line));
        if (kit::LogText(line) == ui::Gbk(u8"收到数据: [") + kDefaultText + "]") arrived = true;
    }
    sender.Close();
    receiver.Close();
    return arrived ? 0 : 1;
}
