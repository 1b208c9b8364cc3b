#include <windows.h>

#include <memory>
#include <vector>

#include "platform/os_handle.h"
#include "platform/win32_util.h"
#include "tests/support/file_stamps.h"

namespace ombrant {

std::vector<unsigned char> this_user_sid(); // platform/files_win32.cpp

void set_mtime(const std::string& path, std::int64_t mtime) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), path);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(mtime) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(mtime) >> 32);
    if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) throw win_error(GetLastError(), path);
}

bool accessible_to_this_user_alone(const std::string& path) {
    try {
        std::vector<unsigned char> sid = this_user_sid();
        const std::wstring wide = long_path(path);
        DWORD size = 0;
        GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
        if (size == 0) return false;
        std::vector<unsigned char> buf(size);
        if (!GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, buf.data(), size, &size))
            return false;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(buf.data(), &present, &dacl, &defaulted) || !present ||
            !dacl)
            return false;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID raw_system = nullptr;
        if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                      &raw_system))
            return false;
        std::unique_ptr<void, decltype(&FreeSid)> local_system(raw_system, &FreeSid);
        bool user_in = false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) return false;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
            if (EqualSid(&allowed->SidStart, sid.data())) {
                user_in = true;
            } else if (!EqualSid(&allowed->SidStart, local_system.get())) {
                return false;
            }
        }
        return user_in;
    } catch (const SystemError&) {
        return false;
    }
}

} // namespace ombrant
