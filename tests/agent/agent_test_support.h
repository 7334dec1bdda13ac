#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it when done.
class TempDir {
   public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;

   private:
    std::string path_;
};

// A program of the tests' own, its output kept in files; killed if it still
// runs when this goes. `environment` is its whole environment.
class ChildProcess {
   public:
    ChildProcess(const std::vector<std::string>& argv, std::vector<std::string> environment);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    static std::vector<std::string> inheritedEnvironment();

    pid_t pid() const { return pid_; }
    // Waits for it to end; false if it still runs after `seconds`.
    bool waitExit(double seconds);
    // Exit status after waitExit, -1 when it died from a signal.
    int exitStatus() const { return exitStatus_; }
    bool stop(int signalNumber);
    std::string errorOutput() const;
    std::string standardOutput() const;

   private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string program_;
    // Its logs, and its working folder, where a crash leaves its core file.
    TempDir logs_;
};

// Raises this process's core file limit to the hard limit.
void allowCoreFile();
// gdb's backtrace of `program` from the core file that a crash by
// `signalNumber` left in `folder`, a line saying why there is none, or
// nothing when that signal leaves no core file.
std::string crashBacktrace(const std::string& program, const std::string& folder, int signalNumber);

// The agent under test, started with its own capture directory. Without
// `display` it runs with no DISPLAY at all. `extraEnv` entries ("NAME=value")
// are added to its environment.
class Agent : public ChildProcess {
   public:
    Agent(const std::vector<std::string>& args, const std::string& runtimeDir, bool display = false,
          const std::vector<std::string>& extraEnv = {})
        : ChildProcess(argvOf(args), environmentOf(runtimeDir, display, extraEnv)) {}

   private:
    static std::vector<std::string> argvOf(const std::vector<std::string>& args);
    static std::vector<std::string> environmentOf(const std::string& runtimeDir, bool display,
                                                  const std::vector<std::string>& extraEnv);
};

// The agent program of this build.
const char* agentPath();

std::string capturePathIn(const std::string& runtimeDir);
std::vector<std::uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Polls until the capture file in `runtimeDir` holds a whole frame.
bool waitForFrame(const std::string& runtimeDir, double seconds);

// Polls `condition` every few milliseconds until it holds or `seconds` pass.
template <typename Condition>
bool eventually(double seconds, Condition condition);

std::vector<std::string> nonEmptyLines(const std::string& text);
void sleepSeconds(double seconds);
double monotonicSeconds();

template <typename Condition>
bool eventually(double seconds, Condition condition) {
    const double deadline = monotonicSeconds() + seconds;
    while (!condition()) {
        if (monotonicSeconds() > deadline) return false;
        sleepSeconds(0.01);
    }
    return true;
}
