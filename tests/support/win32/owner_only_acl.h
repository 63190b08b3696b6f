// Reads back the access list of a file or folder, and checks the one restrictToOwner
// writes. Wine keeps no access lists on files: callers skip the check there.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellantro::testing {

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

ReadBackAcl readAcl(const std::filesystem::path& path);

// Real Windows: exactly the user and LocalSystem, each with full control, and nothing
// taken from the parent folder. Reports through gtest expectations.
void expectOwnerOnly(const std::filesystem::path& path);

}  // namespace vellantro::testing
