#include <windows.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/os_handle.h"
#include "platform/process.h"
#include "platform/win32_util.h"

namespace ombrant {

namespace {

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

UniqueHandle null_input() {
    SECURITY_ATTRIBUTES sa = inheritable();
    UniqueHandle h(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), "NUL");
    return h;
}

// An inheritable copy of one of our own standard handles, or none when we have none
// (a program without a console).
UniqueHandle inheritable_copy(DWORD which) {
    HANDLE src = GetStdHandle(which);
    if (src == nullptr || src == INVALID_HANDLE_VALUE) return UniqueHandle();
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), src, GetCurrentProcess(), &dup, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return UniqueHandle();
    return UniqueHandle(dup);
}

struct Child {
    UniqueHandle process;
    UniqueHandle job; // holds the child and whatever it starts, when the system allows it
};

// The attribute list that hands a child exactly the given handles: without it, every
// inheritable handle of the process would reach it, those another thread has just made
// for a child of its own included (which would keep that child's pipes open).
struct HandleList {
    std::vector<HANDLE> handles;
    std::vector<unsigned char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    explicit HandleList(std::initializer_list<HANDLE> wanted) {
        for (HANDLE h : wanted)
            if (h && h != INVALID_HANDLE_VALUE &&
                std::find(handles.begin(), handles.end(), h) == handles.end())
                handles.push_back(h);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            list = nullptr;
            throw win_error(GetLastError());
        }
        if (!handles.empty() &&
            !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD e = GetLastError();
            DeleteProcThreadAttributeList(list);
            list = nullptr;
            throw win_error(e);
        }
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// Starts argv[0] itself (as the application name, so the search path is never used)
// with the given standard handles, and no other, inherited. In a job, a kill reaches
// the child's own children too: a launcher that runs the real program as its child is
// not left behind.
Child start(const std::vector<std::string>& argv, HANDLE out, HANDLE err, DWORD flags, bool in_job,
            const std::string& working_dir = {}) {
    if (argv.empty()) throw win_error(ERROR_INVALID_PARAMETER);
    std::wstring app = widen(argv[0]);
    std::wstring cmd = widen(windows_command_line(argv));
    UniqueHandle in = null_input();
    HandleList inherited{in.get(), out, err};

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = inherited.list;
    PROCESS_INFORMATION pi{};
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (in_job) flags |= CREATE_SUSPENDED;
    const std::wstring dir = widen(working_dir);
    if (!create_process(app.c_str(), cmd.data(), flags, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
        throw ProgramStartError(win_error(GetLastError(), argv[0]));
    Child child;
    child.process = UniqueHandle(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    if (in_job) {
        child.job = UniqueHandle(CreateJobObjectW(nullptr, nullptr));
        if (child.job.valid()) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &info,
                                    sizeof info);
            if (!AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
        }
        ResumeThread(thread.get());
    }
    return child;
}

// Waits a bounded while until no process of the job runs: one killed a moment ago may
// still hold the files it had open.
void wait_until_empty(HANDLE job) {
    for (int i = 0; i < 1000; ++i) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                       nullptr) ||
            info.ActiveProcesses == 0)
            return;
        Sleep(10);
    }
}

// Ends whatever the child started and left in its job, once the child itself has ended.
void end_leftovers(Child& child) {
    if (child.job.valid() && TerminateJobObject(child.job.get(), 1))
        wait_until_empty(child.job.get());
}

void kill(Child& child) {
    if (!child.job.valid() || !TerminateJobObject(child.job.get(), 1))
        TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    if (child.job.valid()) wait_until_empty(child.job.get());
}

int exit_code(const Child& child) {
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.get(), &code)) throw win_error(GetLastError());
    return static_cast<int>(code);
}

// One output of the child: a named pipe whose read end we read with overlapped I/O,
// so that both outputs, the child's end and the time limit are served by one wait.
struct Reader {
    UniqueHandle pipe;
    UniqueHandle event;
    UniqueHandle child_end; // inheritable write end, closed once the child holds it
    OVERLAPPED ov{};
    char buf[65536];
    OutputSink sink;
    bool open = true;
    bool pending = false;

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    explicit Reader(OutputSink sink_) : sink(sink_) {
        static std::atomic<unsigned> serial{0};
        std::wstring name = L"\\\\.\\pipe\\ombrant-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(GetTickCount64()) + L"-" +
                            std::to_wstring(serial++);
        pipe = UniqueHandle(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
        if (!pipe.valid()) throw win_error(GetLastError());
        SECURITY_ATTRIBUTES sa = inheritable();
        child_end = UniqueHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!child_end.valid()) throw win_error(GetLastError());
        event = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.valid()) throw win_error(GetLastError());
    }
    // A read still in flight must end before its buffer goes.
    ~Reader() { cancel(); }

    // Stops the read in flight; what it had read by then is kept.
    void cancel() {
        if (!pending) return;
        DWORD n = 0;
        CancelIoEx(pipe.get(), &ov);
        if (GetOverlappedResult(pipe.get(), &ov, &n, TRUE)) sink.add(buf, n);
        pending = false;
    }
    void start_read() {
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        // Finished at once or not, the event tells, and the result is taken below.
        if (ReadFile(pipe.get(), buf, sizeof buf, nullptr, &ov) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending = true;
            return;
        }
        DWORD e = GetLastError();
        if (e != ERROR_BROKEN_PIPE) throw win_error(e);
        open = false;
    }
    void finish_read() {
        DWORD n = 0;
        BOOL ok = GetOverlappedResult(pipe.get(), &ov, &n, FALSE);
        pending = false;
        if (ok) {
            sink.add(buf, n);
            return;
        }
        DWORD e = GetLastError();
        if (e != ERROR_BROKEN_PIPE) throw win_error(e);
        open = false;
    }
    // Takes what the pipe holds now, up to budget bytes, without waiting for more.
    void drain(std::size_t budget) {
        for (;;) {
            if (open && !pending) start_read();
            if (!pending) return;
            if (WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0) {
                cancel();
                return;
            }
            std::uint64_t before = sink.text.size() + sink.dropped;
            finish_read();
            std::size_t got = static_cast<std::size_t>(sink.text.size() + sink.dropped - before);
            if (got >= budget) return;
            budget -= got;
        }
    }
};

// Waits like WaitForMultipleObjects (any one of the handles, or the time-out), handling
// meanwhile the messages sent and posted to this thread's windows: a thread that has
// made windows and stops answering them holds up every program that sends it one (a
// broadcast, a DDE start) for as long as the plug-in runs. A quit request met on the way
// is put back for the event loop that comes next.
DWORD wait_handling_messages(DWORD n, const HANDLE* handles, DWORD timeout_ms) {
    const ULONGLONG start = GetTickCount64();
    std::optional<WPARAM> quit;
    for (;;) {
        DWORD left = INFINITE;
        if (timeout_ms != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - start;
            left = spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
        }
        DWORD w = MsgWaitForMultipleObjectsEx(n, handles, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (w != WAIT_OBJECT_0 + n) {
            if (quit) PostQuitMessage(static_cast<int>(*quit));
            return w;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// Ends a child that is still running when we leave early through a failure.
struct KillGuard {
    Child* child;
    ~KillGuard() {
        if (child && WaitForSingleObject(child->process.get(), 0) == WAIT_TIMEOUT) kill(*child);
    }
};

} // namespace

std::string_view executable_suffix() {
    return ".exe";
}

int run_and_wait(const std::vector<std::string>& argv) {
    UniqueHandle out = inheritable_copy(STD_OUTPUT_HANDLE);
    UniqueHandle err = inheritable_copy(STD_ERROR_HANDLE);
    Child child = start(argv, out.get(), err.get(), 0, false);
    out.reset();
    err.reset();
    HANDLE process = child.process.get();
    if (wait_handling_messages(1, &process, INFINITE) == WAIT_FAILED)
        throw win_error(GetLastError());
    return exit_code(child);
}

void start_detached(const std::vector<std::string>& argv) {
    UniqueHandle out = inheritable_copy(STD_OUTPUT_HANDLE);
    UniqueHandle err = inheritable_copy(STD_ERROR_HANDLE);
    start(argv, out.get(), err.get(), CREATE_NEW_PROCESS_GROUP, false);
}

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t keep, const std::string& working_dir) {
    using clock = std::chrono::steady_clock;
    CapturedRun run;
    Reader out(OutputSink{run.out, run.out_dropped, keep});
    Reader err(OutputSink{run.err, run.err_dropped, keep});
    Child child =
        start(argv, out.child_end.get(), err.child_end.get(), CREATE_NO_WINDOW, true, working_dir);
    KillGuard guard{&child};
    // Only the child may hold the write ends, or the reads would never see an end.
    out.child_end.reset();
    err.child_end.reset();

    const auto deadline = clock::now() + limit;
    auto left_ms = [&]() -> DWORD {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        return left.count() <= 0
                   ? 0
                   : static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
    };
    auto timed_out = [&] {
        kill(child);
        out.cancel();
        err.cancel();
        CapturedRun killed;
        killed.timed_out = true;
        return killed;
    };

    Reader* readers[2] = {&out, &err};
    for (;;) {
        HANDLE events[3] = {child.process.get()};
        Reader* waiting[3] = {nullptr};
        DWORD n = 1;
        for (Reader* r : readers) {
            if (r->open && !r->pending) r->start_read();
            if (r->pending) {
                events[n] = r->event.get();
                waiting[n++] = r;
            }
        }
        // Checked before the wait too: a child that never stops writing keeps one of
        // the events ready.
        if (clock::now() >= deadline) return timed_out();
        DWORD w = wait_handling_messages(n, events, left_ms());
        if (w == WAIT_TIMEOUT) return timed_out();
        if (w >= WAIT_OBJECT_0 + n) throw win_error(GetLastError());
        if (w == WAIT_OBJECT_0) break; // the child has ended
        waiting[w - WAIT_OBJECT_0]->finish_read();
    }
    // What the child wrote before it ended is in the pipes; something it started may
    // hold them and go on writing, so one pipe's worth more is all that is taken.
    for (Reader* r : readers)
        r->drain(1 << 20);
    end_leftovers(child);
    run.exit_code = exit_code(child);
    return run;
}

} // namespace ombrant
