// Access-list read-back for the owner-only tests on Windows.
#include "support/win32/owner_only_acl.h"

// aclapi.h and sddl.h need the types of windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <set>

namespace vellantro::testing {

namespace {

// A SID as text ("S-1-5-18"), for comparison and readable failures.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    // The call allocates the text with LocalAlloc, so it is copied and then released with
    // LocalFree. A SID that cannot be converted becomes "?".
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
    // Called without a buffer, this fails by design and only reports the needed size; the second
    // call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, info.data(), size, &size));
    CloseHandle(token);
    // User.Sid points into info, so the text has to be made while that buffer is still alive.
    return sidText(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

std::wstring localSystemSid() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid, &size));
    return sidText(sid);
}

}  // namespace

// Collects allowed entries in full and only counts the other kinds. The dacl pointer refers to
// memory inside sd, so sd is freed after the loop and dacl is not freed by itself. A null DACL,
// which grants everyone access, gives an empty list, and expectOwnerOnly then fails on the account
// set.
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
        // The SID is stored inline at the end of the entry, and SidStart is its first part, so its
        // address serves as the SID pointer.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        result.allowed.push_back({sidText(&allowed->SidStart), allowed->Mask, header->AceFlags});
    }
    LocalFree(sd);
    return result;
}

void expectOwnerOnly(const std::filesystem::path& path) {
    const ReadBackAcl acl = readAcl(path);
    EXPECT_TRUE(acl.isProtected) << path;
    EXPECT_EQ(acl.otherAces, 0) << path;
    // A set folds repeated accounts, so four entries naming two accounts compare equal to the
    // expected pair.
    std::set<std::wstring> sids;
    for (const auto& e : acl.allowed) {
        sids.insert(e.sid);
        // An entry may hold the generic bit as written or the file rights it maps to; extra bits
        // beside FILE_ALL_ACCESS are accepted.
        EXPECT_TRUE(e.mask == GENERIC_ALL || (e.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
            << std::hex << e.mask;
        EXPECT_EQ(e.flags & INHERITED_ACE, 0);
    }
    EXPECT_EQ(sids, (std::set<std::wstring>{currentUserSid(), localSystemSid()})) << path;
    // Two entries as written; Windows may store a generic entry as an effective one plus
    // an inherit-only one, which still names only these two accounts.
    EXPECT_TRUE(acl.allowed.size() == 2u || acl.allowed.size() == 4u) << acl.allowed.size();
}

}  // namespace vellantro::testing
