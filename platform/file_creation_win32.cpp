#include <windows.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <io.h>

#include <optional>
#include <utility>

#include "platform/file_creation.h"
#include "platform/files.h"
#include "platform/os_handle.h"
#include "platform/win32_util.h"

namespace ombrant {

// files_win32.cpp
UniqueHandle open_new(const std::string& path, DWORD access);
UniqueHandle open_read(const std::string& path);
void write_all(HANDLE h, std::string_view bytes, const std::string& path);
std::optional<std::pair<DWORD, std::uint64_t>> file_identity(const std::string& path);

void write_new_file(const std::string& path, std::string_view bytes) {
    UniqueHandle out = open_new(path, GENERIC_WRITE);
    write_all(out.get(), bytes, path);
    out.close(path);
}

std::filebuf create_new_filebuf(const std::string& path) {
    UniqueHandle h = open_new(path, GENERIC_READ | GENERIC_WRITE);
    // The C runtime's descriptor over our handle, and the library's own file buffer over
    // that, which then owns and closes both.
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), _O_BINARY);
    if (fd < 0) throw win_error(ERROR_INVALID_HANDLE, path);
    h.release();
    __gnu_cxx::stdio_filebuf<char> adopted(fd, std::ios_base::in | std::ios_base::out |
                                                   std::ios_base::binary);
    if (!adopted.is_open()) {
        _close(fd);
        throw win_error(ERROR_INVALID_HANDLE, path);
    }
    std::filebuf file;
    static_cast<std::filebuf&>(file) = std::move(static_cast<std::filebuf&>(adopted));
    return file;
}

bool link_file(const std::string& src, const std::string& dst) {
    UniqueHandle in = open_read(src); // a missing source leaves the target alone
    // Already a name of it (left by an interrupted run, or src itself): nothing to do,
    // and removing it could lose the file.
    auto a = file_identity(src);
    if (a && a == file_identity(dst)) return true;
    remove_entry(dst);
    // CreateHardLinkW fails on an existing entry, so nothing is written through one.
    return CreateHardLinkW(long_path(dst).c_str(), long_path(src).c_str(), nullptr) != 0;
}

bool rename_no_replace(const std::string& src, const std::string& dst) {
    if (MoveFileExW(long_path(src).c_str(), long_path(dst).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    throw win_error(err, src, dst);
}

} // namespace ombrant
