// The version resource of ostrel.dll, read from the built library as
// Explorer's Properties > Details reads it.
#include "tests/support/resource_reader.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first call returns the length with the terminating zero counted, because -1 is passed as the
// input size. "abc" gives 4, so the string gets 3 characters and the second call writes its
// terminator over the string's own. Empty text gives 1 and a failed conversion 0; both return an
// empty string.
std::wstring Wide(const char* utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    return wide;
}

const std::string kPath = ui::WindowsPath(OSTREL_DLL);

std::wstring VersionString(const std::vector<char>& info, const char* name)
{
    // 080403A8 is the hexadecimal pair of language 0x0804 and code page 0x03A8, which is 936: the
    // same pair that the translation check expects. A string that is not found turns into
    // "<missing>", so it can be told from one that is present but empty.
    return resources::VersionString(info, "080403A8", name).value_or(L"<missing>");
}

TEST(OstrelResources, VersionIs1001InChineseWithTheLibrarysOwnNames)
{
    std::vector<char> info = resources::ReadVersionInfo(kPath);
    ASSERT_FALSE(info.empty()) << kPath << " has no version resource";

    const VS_FIXEDFILEINFO* fixed = resources::FixedFileInfo(info);
    ASSERT_NE(fixed, nullptr);
    // Each DWORD packs two 16-bit parts: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
    // 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileFlags, 0u);

    EXPECT_EQ(resources::Translations(info), (std::vector<WORD>{0x0804, 936}));

    EXPECT_EQ(VersionString(info, "FileVersion"), L"1.0.0.1");
    EXPECT_EQ(VersionString(info, "ProductVersion"), L"1.0.0.1");
    EXPECT_EQ(VersionString(info, "InternalName"), L"ostrel.dll");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), L"ostrel.dll");
    EXPECT_EQ(VersionString(info, "FileDescription"), Wide(u8"ostrel TCP 文字发送库"));
    for (const char* filled : {"CompanyName", "ProductName", "LegalCopyright"}) {
        std::wstring text = VersionString(info, filled);
        EXPECT_NE(text, L"") << filled;
        EXPECT_NE(text, L"<missing>") << filled;
    }
    // These keys must exist with empty text; leaving one out would read as "<missing>" and fail.
    for (const char* empty : {"Comments", "LegalTrademarks", "PrivateBuild", "SpecialBuild"})
        EXPECT_EQ(VersionString(info, empty), L"") << empty;
}

TEST(OstrelResources, TheVersionIsItsOnlyResourceInChineseSimplified)
{
    HMODULE module = resources::LoadAsData(kPath);
    ASSERT_NE(module, nullptr) << kPath;
    std::vector<resources::ResourceEntry> listed = resources::ListResources(module);
    FreeLibrary(module);
    // An assertion, since the checks below index the first entry.
    ASSERT_EQ(listed.size(), 1u);
    // RT_VERSION is an integer id in the form of a pointer, so it is cast back to its number.
    EXPECT_EQ(listed[0].type, reinterpret_cast<ULONG_PTR>(RT_VERSION));
    EXPECT_EQ(listed[0].name, static_cast<ULONG_PTR>(VS_VERSION_INFO));
    EXPECT_EQ(listed[0].language, resources::kChineseSimplified);
}

}  // namespace
