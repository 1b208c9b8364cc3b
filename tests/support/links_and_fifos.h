// For tests that plant what a hostile or broken folder may hold where a file of ours
// belongs: a symbolic link, a FIFO.
#pragma once

#include <string>

namespace ombrant {

// A symbolic link at link to target (which need not exist); false where the system will
// not make one (Windows without the privilege or developer mode).
bool make_symlink(const std::string& target, const std::string& link);
// A FIFO at path; false where the file system has none (Windows).
bool make_fifo(const std::string& path);

} // namespace ombrant
