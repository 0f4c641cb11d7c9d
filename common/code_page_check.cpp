/*
 * Compares the ANSI code page with 936 and, when they differ, appends the number found to a fixed
 * bilingual text and shows it in a modal box. No state is kept and no result is returned, so each
 * call tests again and the caller simply goes on afterwards.
 */
#include "common/code_page_check.h"

#include <windows.h>

#include <string>

namespace {

constexpr UINT kChineseCodePage = 936;

// Wide literals: UTF-16, readable whatever the ANSI code page (only the
// narrow literals of the kit are GBK).
constexpr const wchar_t* kWarningText =
    L"本程序的文字是简体中文（GBK，代码页 936）。这台 Windows 的“非 Unicode 程序的语言”"
    L"不是中文，程序里的中文会显示为 ???? 或乱码。\n"
    L"请打开：控制面板 > 区域 > 管理 > 非 Unicode 程序的语言 > 更改系统区域设置，"
    L"选择“中文(简体，中国)”，然后按提示重新启动 Windows。\n"
    L"Windows XP：先在 控制面板 > 区域和语言选项 > 语言 > 安装东亚语言文件，"
    L"再在 控制面板 > 区域和语言选项 > 高级 > 非 Unicode 程序的语言: 中文(中国)，"
    L"然后按提示重新启动 Windows。\n"
    L"按 OK 后程序照常启动。\n"
    L"\n"
    L"This program's texts are Simplified Chinese (GBK, code page 936). This Windows "
    L"uses another language for non-Unicode programs, so the program's Chinese texts "
    L"will show as ???? or as wrong letters.\n"
    L"To fix it: Control Panel > Region > Administrative > Language for non-Unicode "
    L"programs > Change system locale: Chinese (Simplified, China), then restart Windows "
    L"when asked.\n"
    L"On Windows XP: first Control Panel > Regional and Language Options > Languages > "
    L"Install files for East Asian languages, then Advanced > Language for non-Unicode "
    L"programs: Chinese (PRC), then restart Windows when asked.\n"
    L"Press OK to start the program anyway.\n"
    L"\n"
    L"代码页 / code page: ";

}  // namespace

// The box has no owner window, so this can run before the program has created one; programName is
// its caption.
void WarnUnlessChineseCodePage(const wchar_t* programName)
{
    UINT codePage = ::GetACP();
    if (codePage == kChineseCodePage)
        return;
    // The fixed text ends in an open label, so the number must come last: on 1252 the box ends
    // with "code page: 1252".
    std::wstring text = kWarningText + std::to_wstring(codePage);
    ::MessageBoxW(nullptr, text.c_str(), programName, MB_OK | MB_ICONWARNING);
}
