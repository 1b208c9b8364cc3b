#include "platform/failure.h"
#include "platform/process_tree.h"

namespace ombrant {

namespace {

[[noreturn]] void unsupported() {
    throw SystemError(std::nullopt, std::nullopt, "process trees are not supported on Windows");
}

} // namespace

bool process_tree_supported() {
    return false;
}
void adopt_orphans() {
    unsupported();
}
ProcessTree start_process_tree(const std::vector<std::string>&, const std::vector<std::string>&) {
    unsupported();
}
void kill_process_tree(const ProcessTree&) {
    unsupported();
}
std::optional<int> reap_until_leader(const ProcessTree&, std::chrono::microseconds) {
    unsupported();
}
void reap_all_children() {
    unsupported();
}

FolderWatch::FolderWatch(const std::vector<std::string>&) {
    unsupported();
}
FolderWatch::~FolderWatch() = default;
std::optional<std::string> FolderWatch::next(std::chrono::microseconds) {
    unsupported();
}

} // namespace ombrant
