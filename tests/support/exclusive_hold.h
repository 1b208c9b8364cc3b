// For tests that play a program holding a file, as one that has just saved it does.
#pragma once

#include <string>

#include "platform/os_handle.h"

namespace ombrant {

// Holds a file open with no sharing at all, as a program that has just saved it may:
// while held, others' opens, renames and deletions fail with a sharing violation. With
// `readers_allowed`, others may still read it (as an indexer holds a file), but renames
// and deletions still fail. Only Windows has such locks; elsewhere `supported()` is
// false and holding does nothing.
struct ExclusiveHold {
    explicit ExclusiveHold(const std::string& path,
                           bool readers_allowed = false); // throws SystemError
    ~ExclusiveHold() { release(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

    void release();
    bool held() const { return handle_.valid(); }
    static bool supported();

  private:
    UniqueFile handle_;
};

} // namespace ombrant
