#pragma once

// What the kit's manifest (framework/app.manifest) does for a program: the
// same for Fennic and Ludrow.

#include "tests/support/resource_reader.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ios>
#include <string>
#include <vector>

namespace kit_manifest {

// The kit's manifest (framework/app.manifest) as Windows reads it when the
// program starts: the settings it takes from their elements and namespaces.
inline void ExpectTheKitsManifest(const std::string& windowsPath)
{
    resources::Manifest manifest = resources::ReadManifest(windowsPath);
    ASSERT_TRUE(manifest.valid) << "Windows refuses the manifest";
    EXPECT_EQ(manifest.dpiAware, L"true/PM");
    EXPECT_EQ(manifest.dpiAwareness, L"PerMonitorV2");
    EXPECT_EQ(manifest.runLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_FALSE(manifest.uiAccess);
    const GUID vista = {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}};
    const GUID seven = {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};
    const GUID eight = {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}};
    const GUID eightOne = {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
    const GUID ten = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    ASSERT_EQ(manifest.supportedOs.size(), 5u);
    for (const GUID& os : {vista, seven, eight, eightOne, ten}) {
        bool listed = false;
        for (const GUID& entry : manifest.supportedOs)
            listed = listed || IsEqualGUID(entry, os);
        EXPECT_TRUE(listed) << std::hex << os.Data1;
    }
}

// Whether the running program has the common controls of version 6 loaded:
// the side-by-side assembly that the manifest's dependency names.
inline bool UsesCommonControls6(const ui::Program& program)
{
    std::string path = ui::LoadedModulePath(program.processId, "comctl32.dll");
    for (char& c : path)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return path.find("\\winsxs\\") != std::string::npos &&
           path.find("_microsoft.windows.common-controls_6595b64144ccf1df_6.") != std::string::npos;
}

}  // namespace kit_manifest
