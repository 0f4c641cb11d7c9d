#pragma once

// The user's Documents folder of the prefix pointed at a scratch folder for
// the life of the object: the shell reads it from the user's shell folders
// on every call, and Wine may link the prefix's own Documents into the real
// home folder, where no test may write.

#include <windows.h>

#include <string>

namespace receiver_test {

class DocumentsFolder {
public:
    explicit DocumentsFolder(const std::wstring& folder)
    {
        m_opened = RegCreateKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, nullptr, 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr) == ERROR_SUCCESS;
        if (!m_opened)
            return;
        DWORD size = sizeof m_before;
        m_hadValue = RegQueryValueExW(m_key, L"Personal", nullptr, &m_typeBefore,
                                      reinterpret_cast<BYTE*>(m_before), &size) == ERROR_SUCCESS;
        m_sizeBefore = size;
        m_set = RegSetValueExW(m_key, L"Personal", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                               static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~DocumentsFolder()
    {
        if (!m_opened)
            return;
        if (m_hadValue)
            RegSetValueExW(m_key, L"Personal", 0, m_typeBefore, reinterpret_cast<const BYTE*>(m_before),
                           m_sizeBefore);
        else
            RegDeleteValueW(m_key, L"Personal");
        RegCloseKey(m_key);
    }
    DocumentsFolder(const DocumentsFolder&) = delete;
    DocumentsFolder& operator=(const DocumentsFolder&) = delete;

    // True when the shell now names the scratch folder.
    bool IsSet() const { return m_set; }

private:
    static constexpr const wchar_t* kUserShellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    HKEY m_key = nullptr;
    bool m_opened = false;
    bool m_hadValue = false;
    bool m_set = false;
    DWORD m_typeBefore = 0;
    DWORD m_sizeBefore = 0;
    wchar_t m_before[MAX_PATH * 2] = {};
};

}  // namespace receiver_test
