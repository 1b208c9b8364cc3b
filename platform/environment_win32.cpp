#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/win32_util.h"

namespace ombrant {

std::optional<std::string> get_env(const std::string& name) {
    std::wstring wname = widen(name);
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buf(n);
    n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    return narrow(std::wstring_view(buf.data(), n));
}

void set_env(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

void unset_env(const std::string& name) {
    SetEnvironmentVariableW(widen(name).c_str(), nullptr);
}

std::string program_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw win_error(GetLastError());
        if (n < buf.size()) return path_parent(narrow(std::wstring_view(buf.data(), n)));
        buf.resize(buf.size() * 2);
    }
}

std::string fallback_data_base() {
    if (auto p = get_env("USERPROFILE"); p && !p->empty()) return *p;
    auto drive = get_env("HOMEDRIVE");
    auto home = get_env("HOMEPATH");
    if ((drive && !drive->empty()) || (home && !home->empty()))
        return drive.value_or("") + home.value_or("");
    return {};
}

std::vector<std::string> command_line_arguments(int, char**) {
    int n = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    if (!wargv) return args;
    for (int i = 1; i < n; ++i)
        args.push_back(narrow(wargv[i]));
    LocalFree(wargv);
    return args;
}

std::string current_dir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::vector<wchar_t> buf(n + 1);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) throw win_error(GetLastError());
    return narrow(std::wstring_view(buf.data(), n));
}

} // namespace ombrant
