#pragma once

// The user's Documents folder of the prefix pointed at a scratch folder for
// the life of the object: the shell reads it from the user's shell folders
// on every call, and Wine may link the prefix's own Documents into the real
// home folder, where no test may write.

#include <windows.h>

#include <string>

namespace receiver_test {

// One value of a key of the current user, given back as it was when the
// object ends (removed again when there was none).
class RegistryValueOverride {
public:
    RegistryValueOverride(const wchar_t* key, const wchar_t* name, const std::wstring& value) : m_name(name)
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &m_key, nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_sizeBefore = sizeof m_before;
        m_hadValue = RegQueryValueExW(m_key, m_name, nullptr, &m_typeBefore, reinterpret_cast<BYTE*>(m_before),
                                      &m_sizeBefore) == ERROR_SUCCESS;
        m_set = RegSetValueExW(m_key, m_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~RegistryValueOverride()
    {
        if (!m_key)
            return;
        if (m_hadValue)
            RegSetValueExW(m_key, m_name, 0, m_typeBefore, reinterpret_cast<const BYTE*>(m_before), m_sizeBefore);
        else
            RegDeleteValueW(m_key, m_name);
        RegCloseKey(m_key);
    }
    RegistryValueOverride(const RegistryValueOverride&) = delete;
    RegistryValueOverride& operator=(const RegistryValueOverride&) = delete;

    bool IsSet() const { return m_set; }

private:
    const wchar_t* m_name;
    HKEY m_key = nullptr;
    bool m_hadValue = false;
    bool m_set = false;
    DWORD m_typeBefore = 0;
    DWORD m_sizeBefore = 0;
    wchar_t m_before[MAX_PATH * 2] = {};
};

// The shell takes the folder from "User Shell Folders" and keeps what it
// found in "Shell Folders"; both are given back.
class DocumentsFolder {
public:
    explicit DocumentsFolder(const std::wstring& folder)
        : m_found(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", L"Personal", folder),
          m_user(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Personal", folder)
    {
    }

    // True when the shell now names the scratch folder.
    bool IsSet() const { return m_user.IsSet(); }

private:
    RegistryValueOverride m_found;
    RegistryValueOverride m_user;
};

}  // namespace receiver_test
