// restrictToOwner on Windows. Wine accepts the access list but keeps none (it reads back
// a default derived from the file mode), so there only the call path is checked; the
// full expectation runs on real Windows.
#include <windows.h>
// aclapi.h and sddl.h need the types of windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/owner_only.h"
#include "support/temp_dir.h"
#include "support/win32/wine.h"

namespace vellantro::platform {
namespace {

// A SID as text ("S-1-5-18"), for comparison and readable failures.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"?";
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::wstring currentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, info.data(), size, &size));
    CloseHandle(token);
    return sidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

std::wstring localSystemSid() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size));
    return sidText(sid);
}

struct ReadBackAcl {
    bool isProtected = false;
    // One entry per allowed-access ACE: SID, access mask, ACE flags.
    struct Entry {
        std::wstring sid;
        ACCESS_MASK mask;
        BYTE flags;
    };
    std::vector<Entry> allowed;
    int otherAces = 0;
};

ReadBackAcl readAcl(const std::filesystem::path& path) {
    ReadBackAcl result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring target = path.wstring();
    EXPECT_EQ(GetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++result.otherAces;
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        result.allowed.push_back({sidText(&allowed->SidStart), allowed->Mask, header->AceFlags});
    }
    LocalFree(sd);
    return result;
}

// Real Windows: exactly the user and LocalSystem, each with full control, inherited by
// children, and nothing taken from the parent folder.
void expectOwnerOnly(const std::filesystem::path& path) {
    const ReadBackAcl acl = readAcl(path);
    EXPECT_TRUE(acl.isProtected) << path;
    EXPECT_EQ(acl.otherAces, 0) << path;
    std::set<std::wstring> sids;
    for (const auto& e : acl.allowed) {
        sids.insert(e.sid);
        EXPECT_TRUE(e.mask == GENERIC_ALL || (e.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
            << std::hex << e.mask;
        EXPECT_EQ(e.flags & INHERITED_ACE, 0);
    }
    EXPECT_EQ(sids, (std::set<std::wstring>{currentUserSid(), localSystemSid()})) << path;
    // Two entries as written; Windows may store a generic entry as an effective one plus
    // an inherit-only one, which still names only these two accounts.
    EXPECT_TRUE(acl.allowed.size() == 2u || acl.allowed.size() == 4u) << acl.allowed.size();
}

TEST(OwnerOnly, FolderAndFileGetTheAccessList) {
    testing::TempDir dir;
    const auto folder = dir.path() / L"logs \u00e7";
    std::filesystem::create_directory(folder);
    const auto file = folder / "vellantro.log";
    std::ofstream(file) << "x";

    ASSERT_NO_THROW(restrictToOwner(folder));
    ASSERT_NO_THROW(restrictToOwner(file));
    if (testing::runningUnderWine()) {
        // Wine reports success and keeps no list; what it reads back is its own default.
        EXPECT_NO_FATAL_FAILURE(readAcl(file));
        GTEST_SKIP() << "Wine keeps no access lists on files";
    }
    expectOwnerOnly(folder);
    expectOwnerOnly(file);
    // The folder's entries reach new children through inheritance.
    const auto child = folder / "child.txt";
    std::ofstream(child) << "y";
    const ReadBackAcl inherited = readAcl(child);
    EXPECT_FALSE(inherited.allowed.empty());
    for (const auto& e : inherited.allowed) {
        EXPECT_NE(e.flags & INHERITED_ACE, 0);
    }
}

TEST(OwnerOnly, MissingPathRaisesSetNamedSecurityInfoError) {
    testing::TempDir dir;
    try {
        restrictToOwner(dir.path() / "missing" / "file.txt");
        FAIL() << "restrictToOwner accepted a missing path";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::system_category());
        EXPECT_EQ(std::string(e.what()).rfind("SetNamedSecurityInfoW", 0), 0u) << e.what();
        EXPECT_NE(e.code().value(), 0);
    }
}

}  // namespace
}  // namespace vellantro::platform
