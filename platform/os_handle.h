// Scoped owners of the operating system's handles, for the platform's own sources: one
// for a file descriptor, one for a Windows HANDLE. Going out of scope closes what they
// hold (a failure there is dropped); close() is the checked form, for a file just
// written, whose close can report a write that failed; release() hands the handle on
// without closing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ombrant {

// A file descriptor (POSIX). Negative means none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held (unchecked) and holds fd instead.
    void reset(int fd = -1) noexcept;
    // Closes the one held; throws SystemError naming filename when the close fails. The
    // descriptor is gone either way.
    void close(std::optional<std::string> filename = std::nullopt);

  private:
    int fd_ = -1;
};

// A Windows HANDLE, kept as void* so that this header needs no Windows header. Both a
// null handle and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(void* h) noexcept : h_(normal(h)) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    void* get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != nullptr; }
    void* release() noexcept { return std::exchange(h_, nullptr); }
    void reset(void* h = nullptr) noexcept;
    void close(std::optional<std::string> filename = std::nullopt);

  private:
    static void* normal(void* h) noexcept {
        // INVALID_HANDLE_VALUE is (HANDLE)-1.
        return h == reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)) ? nullptr : h;
    }
    void* h_ = nullptr;
};

// The owner of this platform's open files.
#ifdef _WIN32
using UniqueFile = UniqueHandle;
#else
using UniqueFile = UniqueFd;
#endif

} // namespace ombrant
