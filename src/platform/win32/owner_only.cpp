// Windows privacy: a protected access list with exactly two entries, full control for
// the running user and for LocalSystem, inherited by files and subfolders. Any thread.
#include <windows.h>
// aclapi.h needs the types of windows.h.
#include <aclapi.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/owner_only.h"

namespace vellantro::platform {

namespace {

// The ACL header plus two allowed-access entries without their SIDs.
constexpr DWORD kAclFixedBytes = 24;
// 68 bytes is 17 DWORDs, so the stack array built from this constant is DWORD-aligned and has room
// for the largest SID.
constexpr DWORD kWellKnownSidBytes = 68;  // SECURITY_MAX_SID_SIZE

// Wraps a Win32 error code in a std::system_error that names the failing call. Arguments must come
// from GetLastError() before another API call can overwrite it.
[[noreturn]] void raise(DWORD code, const char* call) {
    throw std::system_error(static_cast<int>(code), std::system_category(), call);
}

// Sole owner of an open token handle, so the throws in restrictToOwner() still close it. Copying
// is deleted because two owners would close the same handle twice. The handle must be valid, as
// the destructor closes it without a test.
class TokenHandle {
  public:
    explicit TokenHandle(HANDLE h) : handle_(h) {}
    ~TokenHandle() { CloseHandle(handle_); }
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

// Builds the whole access list in memory and applies it with one call at the end, so a failure in
// any earlier step throws with the path's permissions untouched.
void restrictToOwner(const std::filesystem::path& path) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        raise(GetLastError(), "OpenProcessToken");
    }
    TokenHandle token(rawToken);

    DWORD userInfoBytes = 0;
    // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER and fill in userInfoBytes;
    // any other outcome is treated as an error.
    if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &userInfoBytes) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        raise(GetLastError(), "GetTokenInformation(size)");
    }
    // DWORD elements keep the TOKEN_USER record and the ACL suitably aligned.
    std::vector<DWORD> userInfo((userInfoBytes + sizeof(DWORD) - 1) / sizeof(DWORD));
    if (!GetTokenInformation(token.get(), TokenUser, userInfo.data(), userInfoBytes,
                             &userInfoBytes)) {
        raise(GetLastError(), "GetTokenInformation");
    }
    // Points into userInfo, so that vector must stay alive and unresized while the SID is in use.
    PSID userSid = reinterpret_cast<TOKEN_USER*>(userInfo.data())->User.Sid;

    DWORD systemSidStorage[kWellKnownSidBytes / sizeof(DWORD)];
    DWORD systemSidBytes = sizeof systemSidStorage;
    PSID systemSid = systemSidStorage;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSidBytes)) {
        raise(GetLastError(), "CreateWellKnownSid");
    }

    // Exact size of the list: a 28-byte user SID and the 12-byte LocalSystem SID give 24 + 28 + 12
    // = 64 bytes. A further entry needs its own fixed part and SID added here, or adding it fails
    // for lack of room.
    const DWORD aclBytes = kAclFixedBytes + GetLengthSid(userSid) + GetLengthSid(systemSid);
    std::vector<DWORD> aclStorage((aclBytes + sizeof(DWORD) - 1) / sizeof(DWORD));
    PACL acl = reinterpret_cast<PACL>(aclStorage.data());
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION)) {
        raise(GetLastError(), "InitializeAcl");
    }
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, userSid)) {
        raise(GetLastError(), "AddAccessAllowedAceEx(user)");
    }
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, systemSid)) {
        raise(GetLastError(), "AddAccessAllowedAceEx(system)");
    }

    std::wstring target = path.wstring();
    // The PROTECTED flag cuts off entries inherited from the parent folder, which would otherwise
    // join the two built here. Owner and group are null because their flags are not set.
    const DWORD result =
        SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    // This API returns its error code directly, so GetLastError() is not consulted.
    if (result != ERROR_SUCCESS) {
        raise(result, "SetNamedSecurityInfoW");
    }
}

}  // namespace vellantro::platform
