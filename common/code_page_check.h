#pragma once

// Both programs are multi-byte programs whose own texts are GBK (code page
// 936). On a Windows whose language for non-Unicode programs is another, every
// text of theirs shows as "????" or as Latin letters, and nothing would say
// why: so, when the ANSI code page is not 936, this shows once a message box
// in Unicode, in Chinese and English, that names the setting to change, and
// returns when the user has dismissed it. On code page 936 it does nothing.
void WarnUnlessChineseCodePage(const wchar_t* programName);
