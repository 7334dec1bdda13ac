/*
 * Provides the helpers shared by the agent tests. It makes temporary folders that are removed with
 * everything in them, and starts child processes with fork and execve. Each child writes its
 * output to log files in its own temporary folder. Agent's argument list and environment are built
 * here, pointing the agent at a given runtime folder. A child killed by a crash signal is reported
 * with a gdb backtrace from the core file left beside its logs. Waits poll through eventually, and
 * a frame is recognised by the capture file reaching captureFrameBytes.
 */
#include "agent_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "capture_file.h"

extern char** environ;

namespace {

// Deletes depth first. lstat does not follow symbolic links, so a link is unlinked and its target
// left alone. A missing path does nothing, and failures are ignored.
void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Returns the whole file, or an empty string when it cannot be opened.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GLib deliberately drops its first quark table when GStreamer outgrows it.
// The suppression for that knows it by its allocation during library
// start-up, which only the slower unwinder can see; ten frames are enough.
std::vector<std::string> agentEnvironment(const std::string& runtimeDir, bool display) {
    // Copies the test's environment except the variables set below, so each of them appears once
    // with the tests' value; DISPLAY is also dropped when display is false.
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string entry = *item;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "XDG_RUNTIME_DIR" || name == "XDG_CONFIG_HOME" || name == "LSAN_OPTIONS" ||
            name == "ASAN_OPTIONS" || (name == "DISPLAY" && !display)) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    // The user's own remembered camera must not reach the tests.
    env.push_back("XDG_CONFIG_HOME=" + runtimeDir + "/config");
    // print_suppressions=0 keeps the sanitizer's list of used suppressions out of stderr, which
    // several tests require to be empty or one line.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + LUMIGRAB_LSAN_SUPPRESSIONS +
                  ":print_suppressions=0");
    env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0:malloc_context_size=10");
    return env;
}

}  // namespace

// Raises the soft core size limit to the hard one so a crash can leave a core file; ChildProcess
// calls it in the child after fork, leaving the test process unchanged.
void allowCoreFile() {
    rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
}

std::string crashBacktrace(const std::string& program, const std::string& folder,
                           int signalNumber) {
    // Only signals whose default action writes a core are followed up; SIGTERM, SIGKILL and the
    // rest give an empty string, so nothing is printed.
    switch (signalNumber) {
        case SIGSEGV:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
        case SIGQUIT: break;
        default: return {};
    }
    // The kernel's core pattern here is a plain name, written in the working folder.
    std::string core;
    // Takes a file named core or starting with "core."; with several, the last one readdir returns
    // is used.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "core" || name.rfind("core.", 0) == 0) core = folder + "/" + name;
        }
        closedir(dir);
    }
    if (core.empty()) {
        std::string pattern = readText("/proc/sys/kernel/core_pattern");
        if (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
        // Without a core file the message shows the kernel's core pattern, which explains where
        // the core went instead.
        return "(no core file in " + folder + "; the core pattern is '" + pattern + "')";
    }
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    // gdb in batch mode prints the crashing thread's stack, the thread list and every thread's
    // stack; 2>&1 keeps its own complaints in the text.
    const std::string command =
        "gdb -batch -nx -ex bt -ex 'info threads' "
        "-ex 'thread apply all bt' " +
        quoted(program) + " " + quoted(core) + " 2>&1";
    std::string text;
    if (FILE* gdb = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0;) {
            text.append(buffer, n);
        }
        // A failing gdb that printed nothing is replaced by a note naming the core file.
        if (pclose(gdb) != 0 && text.empty()) text = "(gdb could not read " + core + ")";
    }
    return "backtrace from " + core + ":\n" + text;
}

TempDir::TempDir() {
    std::string pattern = "/tmp/lumigrab-test-XXXXXX";
    // mkdtemp fills in the six X's in place, hence the writable string buffer; failure throws, so
    // every TempDir owns a folder it created.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

// Names come in readdir order, unsorted and without . and ..; a folder that cannot be opened gives
// an empty list.
std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

const char* agentPath() { return LUMIGRAB_PATH; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           std::vector<std::string> environment) {
    // The char* arrays point into argv and environment, which both stay alive until execve because
    // they belong to this constructor.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    // Paths are built before fork, so the child needs only system calls before execve.
    const std::string out = logs_.file("stdout"), err = logs_.file("stderr");
    const std::string folder = logs_.path();
    program_ = argv.empty() ? std::string() : argv[0];

    pid_ = fork();
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 reports a child that could not set up its files or folder, 127 an execve that
        // failed; both reach exitStatus like any other exit.
        if (in < 0 || o < 0 || e < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // A crash leaves its core file beside the logs, for crashBacktrace.
        allowCoreFile();
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

// A full copy of the test's environment, with none of the filtering agentEnvironment does.
std::vector<std::string> ChildProcess::inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) env.push_back(*item);
    return env;
}

// The agent binary first, then the test's arguments unchanged.
std::vector<std::string> Agent::argvOf(const std::vector<std::string>& args) {
    std::vector<std::string> argv{LUMIGRAB_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> Agent::environmentOf(const std::string& runtimeDir, bool display,
                                              const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = agentEnvironment(runtimeDir, display);
    // Appended after the filtered list, so extraEnv can add back a name the filter removed, such
    // as DISPLAY.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
}

ChildProcess::~ChildProcess() {
    // A child still running is killed with SIGKILL and reaped for up to 10 seconds, so a failed
    // test leaves no agent behind.
    if (pid_ > 0 && !waitExit(0)) {
        kill(pid_, SIGKILL);
        waitExit(10);
    }
}

// Polls waitpid with WNOHANG until the child is reaped or the time runs out. Setting pid_ to -1
// makes later calls return true at once. A normal exit records its status; a death by signal
// records -1 and, for a core-writing signal, prints a backtrace to the test's stderr.
bool ChildProcess::waitExit(double seconds) {
    if (pid_ <= 0) return true;
    return eventually(seconds, [this] {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done != pid_) return false;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) {
            const std::string trace = crashBacktrace(program_, logs_.path(), WTERMSIG(status));
            if (!trace.empty()) {
                std::fprintf(stderr, "%s (process %ld) died of signal %d\n%s\n", program_.c_str(),
                             long(pid_), WTERMSIG(status), trace.c_str());
            }
        }
        pid_ = -1;
        return true;
    });
}

bool ChildProcess::stop(int signalNumber) {
    // A child already reaped gets no signal; otherwise it has 20 seconds to exit.
    if (pid_ <= 0) return true;
    kill(pid_, signalNumber);
    return waitExit(20);
}

// Reads the log again on each call, so while the child runs it returns the output so far.
std::string ChildProcess::errorOutput() const { return readText(logs_.file("stderr")); }
std::string ChildProcess::standardOutput() const { return readText(logs_.file("stdout")); }

std::string capturePathIn(const std::string& runtimeDir) {
    return runtimeDir + "/" + captureFileName;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool waitForFrame(const std::string& runtimeDir, double seconds) {
    const std::string path = capturePathIn(runtimeDir);
    // A frame counts only once the file is exactly captureFrameBytes long; a missing or partly
    // written file keeps the wait going.
    return eventually(seconds, [&] {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && std::size_t(info.st_size) == captureFrameBytes;
    });
}

// Blank lines are dropped, so a trailing newline or empty line does not change the count tests
// check.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

void sleepSeconds(double seconds) {
    timespec pause;
    pause.tv_sec = time_t(seconds);
    // Splits seconds into whole seconds and nanoseconds: 1.5 becomes 1 s and 500000000 ns.
    pause.tv_nsec = long((seconds - double(pause.tv_sec)) * 1e9);
    // An interrupted sleep resumes with the time left, which nanosleep writes back into pause.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

double monotonicSeconds() {
    timespec now;
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so deadlines and elapsed times
    // stay consistent.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
