#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/failure.h"
#include "platform/os_handle.h"
#include "platform/process.h"
#include "platform/win32_util.h"
#include "tests/support/process_tree.h"

namespace ombrant {

namespace {

// The tree of a leader: its process and the job that holds it and everything it starts.
struct Tree {
    UniqueHandle process, job;
};
std::mutex trees_lock;
std::map<std::int64_t, Tree> trees;

Tree& tree_of(const ProcessTree& tree) {
    std::lock_guard<std::mutex> g(trees_lock);
    auto it = trees.find(tree.leader);
    if (it == trees.end()) throw win_error(ERROR_INVALID_HANDLE);
    return it->second;
}

DWORD active_processes(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
        throw win_error(GetLastError());
    return info.ActiveProcesses;
}

void wait_until_empty(HANDLE job) {
    while (active_processes(job) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool same_name(const std::wstring& entry, const std::wstring& name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the changes applied, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& env_changes) {
    std::vector<std::wstring> env;
    if (wchar_t* all = GetEnvironmentStringsW()) {
        for (const wchar_t* e = all; *e; e += wcslen(e) + 1)
            env.emplace_back(e);
        FreeEnvironmentStringsW(all);
    }
    for (const std::string& change : env_changes) {
        std::wstring wide = widen(change);
        std::wstring name = wide.substr(0, wide.find(L'='));
        std::erase_if(env, [&](const std::wstring& v) { return same_name(v, name); });
        if (wide.find(L'=') != std::wstring::npos) env.push_back(wide);
    }
    std::wstring block;
    for (const std::wstring& v : env)
        block += v + L'\0';
    block += L'\0';
    return block;
}

} // namespace

bool process_tree_supported() {
    return true;
}

bool file_events_timely() {
    return false;
}

// Nothing lingers unreaped on Windows: the job holds every process of a tree.
void adopt_orphans() {}

ProcessTree start_process_tree(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env_changes) {
    if (argv.empty()) throw win_error(ERROR_INVALID_PARAMETER);
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    UniqueHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, 0, nullptr));
    UniqueHandle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &sa, OPEN_EXISTING, 0, nullptr));
    if (!null_in.valid() || !null_out.valid()) throw win_error(GetLastError(), "NUL");
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) throw win_error(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        throw win_error(GetLastError());

    std::wstring app = widen(argv[0]);
    std::wstring cmd = widen(windows_command_line(argv));
    std::wstring env = environment_block(env_changes);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.get();
    si.hStdOutput = null_out.get();
    si.hStdError = null_out.get();
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so that nothing it starts escapes the kill; below
    // this process's priority, so a kill timed from its file events comes promptly.
    if (!create_process(app.c_str(), cmd.data(),
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                            BELOW_NORMAL_PRIORITY_CLASS,
                        env.data(), nullptr, &si, &pi))
        throw win_error(GetLastError(), argv[0]);
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        DWORD err = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        throw win_error(err, argv[0]);
    }
    ResumeThread(thread.get());
    std::lock_guard<std::mutex> g(trees_lock);
    trees[pi.dwProcessId] = Tree{std::move(process), std::move(job)};
    return ProcessTree{pi.dwProcessId};
}

namespace {

// Handles to the processes the job holds now (those that end meanwhile are left out).
std::vector<UniqueHandle> processes_of(HANDLE job) {
    // Room for far more processes than a session starts; the list is re-read if it grew.
    std::vector<char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    for (;;) {
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                      static_cast<DWORD>(buf.size()), nullptr) ||
            GetLastError() != ERROR_MORE_DATA)
            break;
        buf.resize(buf.size() * 2);
        list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    }
    std::vector<UniqueHandle> out;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        UniqueHandle p(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(list->ProcessIdList[i])));
        if (p.valid()) out.push_back(std::move(p));
    }
    return out;
}

// Whether the process has begun to run: its environment block is made. Under wine a
// process killed between its creation and that moment, as its parent starts it, crashes
// the wine server when the process then first calls it, and every other program of the
// prefix waits for the server for ever.
bool has_begun(HANDLE process) {
    PROCESS_BASIC_INFORMATION info{};
    ULONG got = 0;
    return NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &got) !=
               0 ||
           info.PebBaseAddress != nullptr;
}

// The job's processes, once none of them is still beginning (a bounded wait: a start
// takes milliseconds).
std::vector<UniqueHandle> begun_processes_of(HANDLE job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<UniqueHandle> held = processes_of(job);
        if (std::all_of(held.begin(), held.end(),
                        [](const UniqueHandle& p) { return has_begun(p.get()); }) ||
            std::chrono::steady_clock::now() > until)
            return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void kill_process_tree(const ProcessTree& tree) {
    Tree& t = tree_of(tree);
    // A process's handle is signalled only once the system has closed every handle it
    // held; the job may count it out earlier (under wine its files are then still open).
    std::vector<UniqueHandle> held = begun_processes_of(t.job.get());
    // One call ends every process of the job at once.
    if (!TerminateJobObject(t.job.get(), 1)) throw win_error(GetLastError());
    for (;;) {
        for (const UniqueHandle& p : held)
            WaitForSingleObject(p.get(), INFINITE);
        WaitForSingleObject(t.process.get(), INFINITE);
        wait_until_empty(t.job.get());
        // One started just before the kill is ended by it too, and waited for here.
        held = processes_of(t.job.get());
        if (std::all_of(held.begin(), held.end(), [](const UniqueHandle& p) {
                return WaitForSingleObject(p.get(), 0) == WAIT_OBJECT_0;
            }))
            return;
    }
}

std::optional<int> reap_until_leader(const ProcessTree& tree, std::chrono::microseconds limit) {
    Tree& t = tree_of(tree);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (WaitForSingleObject(t.process.get(), static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(t.process.get(), &code)) throw win_error(GetLastError());
    return static_cast<int>(code);
}

void reap_all_children() {
    std::lock_guard<std::mutex> g(trees_lock);
    for (auto& [leader, t] : trees) {
        WaitForSingleObject(t.process.get(), INFINITE);
        wait_until_empty(t.job.get());
    }
    trees.clear();
}

// One watched folder: its handle, read with overlapped I/O into its buffer.
struct WatchedFolder {
    UniqueHandle dir, event;
    OVERLAPPED ov{};
    alignas(DWORD) char buf[32768];
    bool armed = false; // a read was started into buf
    ~WatchedFolder() {
        // The read in flight writes into buf: it must be over before buf goes.
        if (!armed) return;
        CancelIoEx(dir.get(), &ov);
        DWORD got = 0;
        GetOverlappedResult(dir.get(), &ov, &got, TRUE);
    }
};
struct Watches {
    std::vector<std::unique_ptr<WatchedFolder>> folders;
};

namespace {

constexpr DWORD WATCHED = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

void arm(WatchedFolder& f) {
    f.armed = false;
    ResetEvent(f.event.get());
    f.ov = OVERLAPPED{};
    f.ov.hEvent = f.event.get();
    if (!ReadDirectoryChangesW(f.dir.get(), f.buf, sizeof f.buf, FALSE, WATCHED, nullptr, &f.ov,
                               nullptr))
        throw win_error(GetLastError());
    f.armed = true;
}

} // namespace

FolderWatch::FolderWatch(const std::vector<std::string>& folders) {
    auto w = std::make_shared<Watches>();
    for (const std::string& path : folders) {
        auto f = std::make_unique<WatchedFolder>();
        f->dir.reset(CreateFileW(long_path(path).c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                 nullptr));
        if (!f->dir.valid()) throw win_error(GetLastError(), path);
        f->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!f->event.valid()) throw win_error(GetLastError());
        arm(*f);
        w->folders.push_back(std::move(f));
    }
    folders_ = w;
}

FolderWatch::~FolderWatch() = default;

std::optional<std::string> FolderWatch::next(std::chrono::microseconds limit) {
    auto* w = static_cast<Watches*>(folders_.get());
    if (pending_.empty() && !w->folders.empty()) {
        std::vector<HANDLE> events;
        for (auto& f : w->folders)
            events.push_back(f->event.get());
        // Rounded up, so a short wait still waits.
        const DWORD ms = static_cast<DWORD>((limit.count() + 999) / 1000);
        DWORD r =
            WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, ms);
        if (r == WAIT_TIMEOUT) return std::nullopt;
        if (r >= WAIT_OBJECT_0 + events.size()) throw win_error(GetLastError());
        WatchedFolder& f = *w->folders[r - WAIT_OBJECT_0];
        DWORD got = 0;
        if (!GetOverlappedResult(f.dir.get(), &f.ov, &got, FALSE)) throw win_error(GetLastError());
        static const std::pair<DWORD, const char*> words[] = {
            {FILE_ACTION_ADDED, "CREATE"},
            {FILE_ACTION_MODIFIED, "MODIFY"},
            {FILE_ACTION_RENAMED_OLD_NAME, "MOVED_FROM"},
            {FILE_ACTION_RENAMED_NEW_NAME, "MOVED_TO"},
            {FILE_ACTION_REMOVED, "DELETE"}};
        for (DWORD at = 0; got && at < got;) {
            const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(f.buf + at);
            std::string word = "OTHER";
            for (const auto& [action, name] : words)
                if (e->Action == action) word = name;
            pending_.push_back(
                word + " " +
                narrow(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t))));
            if (!e->NextEntryOffset) break;
            at += e->NextEntryOffset;
        }
        arm(f);
        if (pending_.empty()) return std::nullopt;
    }
    if (pending_.empty()) return std::nullopt;
    std::string first = pending_.front();
    pending_.erase(pending_.begin());
    return first;
}

} // namespace ombrant
