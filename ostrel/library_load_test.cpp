// Loads the library at run time, as a program that binds it by name does.
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

using SendFunction = int (*)(const char*, int, const char*);

#ifdef _WIN32
using Library = HMODULE;
Library Load() { return LoadLibraryA("ostrel.dll"); }
// Serves for functions and variables alike: the caller casts the address to the type it expects,
// and null means the name is not exported.
void* Find(Library library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
// FreeLibrary reports success with a nonzero value and dlclose with zero; both become true here.
bool Unload(Library library) { return FreeLibrary(library) != 0; }
#else
using Library = void*;
// RTLD_NOW resolves the library's undefined functions at once, so a missing one fails the load and
// not a later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
Library Load() { return dlopen(OSTREL_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
void* Find(Library library, const char* name) { return dlsym(library, name); }
bool Unload(Library library) { return dlclose(library) == 0; }
#endif

TEST(LibraryLoad, TcpSendStringIsFoundByItsPlainNameAndSends)
{
    Library library = Load();
    ASSERT_NE(library, nullptr);
    auto send = reinterpret_cast<SendFunction>(Find(library, "TcpSendString"));
    ASSERT_NE(send, nullptr);

    ostrel_test::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // One thread can play both sides: the system completes the connection from the listener's
    // queue and buffers the three bytes, so send returns before anything is accepted.
    EXPECT_EQ(send("127.0.0.1", listener.port(), "hi"), 1);
    std::string bytes;
    EXPECT_TRUE(listener.ReceiveMessage(&bytes));
    // The explicit length 3 keeps the terminating zero in the expected value; built from "hi\0"
    // alone, the string would stop at two characters.
    EXPECT_EQ(bytes, std::string("hi\0", 3));
    EXPECT_TRUE(Unload(library));
}

#ifdef _WIN32
TEST(LibraryLoad, SamplesAreExported)
{
    Library library = Load();
    ASSERT_NE(library, nullptr);
    // GetProcAddress knows no C++ declarations, so the function is asked for by its mangled name.
    // The global variable has a plain name, and its address is that of the int itself.
    auto answer = reinterpret_cast<int (*)()>(Find(library, "_Z8fnOstrelv"));
    auto value = static_cast<int*>(Find(library, "nOstrel"));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(*value, 0);
    EXPECT_NE(Find(library, "_ZN7COstrelC1Ev"), nullptr);
    EXPECT_NE(Find(library, "_ZN7COstrelaSERKS_"), nullptr);
    EXPECT_TRUE(Unload(library));
}
#else
// The Linux library has TcpSendString alone: the samples and the library's
// own C++ helpers stay inside it, whatever the compiler would export.
TEST(LibraryLoad, OnlyTheSenderIsExported)
{
    Library library = Load();
    ASSERT_NE(library, nullptr);
    EXPECT_NE(Find(library, "TcpSendString"), nullptr);
    // Also asks for the symbol under its version tag, which programs linked against the library
    // record and need at load time.
    EXPECT_NE(dlvsym(library, "TcpSendString", "OSTREL_1"), nullptr);
    for (const char* name : {"_Z8fnOstrelv", "nOstrel", "_ZN7COstrelC1Ev", "_ZN7COstrelaSERKS_",
                             "_ZN6ostrel15SendTextMessageERNS_11SocketLayerEPKciS3_"})
        EXPECT_EQ(Find(library, name), nullptr) << name;
    EXPECT_TRUE(Unload(library));
}
#endif

TEST(LibraryLoad, ThreadsComingAndGoingAndUnloadingAllSucceed)
{
    Library library = Load();
    ASSERT_NE(library, nullptr);
    auto send = reinterpret_cast<SendFunction>(Find(library, "TcpSendString"));
    ASSERT_NE(send, nullptr);
    // Starts at a value the call does not give, so that the 0 below shows that the call ran and
    // refused the null host.
    int result = -1;
    // A thread that starts and ends while the DLL is loaded makes Windows call its DllMain for
    // both events, which a call from the main thread alone would not do.
    std::thread caller([&] { result = send(nullptr, 554, "x"); });
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Unload(library));
#ifdef _WIN32
    // The module is gone only when its load count has reached zero, so a reference left over would
    // show here.
    EXPECT_EQ(GetModuleHandleA("ostrel.dll"), nullptr);
#endif
}

#ifdef _WIN32
// Reads the names in the export directory of a loaded module.
std::set<std::string> ExportedNames(HMODULE module)
{
    // A module handle is the address at which the image is mapped, and the offsets in its headers
    // count from there.
    auto base = reinterpret_cast<const unsigned char*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (entry.Size == 0)
        return names;
    auto directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    auto name_offsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    // Counts names, not functions: an export that has only an ordinal does not appear in the set.
    for (DWORD i = 0; i < directory->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + name_offsets[i]));
    return names;
}

TEST(LibraryLoad, ExportsExactlyTheSenderAndTheSamples)
{
    HMODULE library = Load();
    ASSERT_NE(library, nullptr);
    const std::set<std::string> expected = {
        "TcpSendString",     "_Z8fnOstrelv",       "nOstrel",
        "_ZN7COstrelC1Ev",   "_ZN7COstrelC2Ev",    "_ZN7COstrelaSERKS_",
    };
    // Equality works both ways: a missing export fails the test, and so does an additional one.
    EXPECT_EQ(ExportedNames(library), expected);
    EXPECT_TRUE(Unload(library));
}
#endif

}  // namespace
