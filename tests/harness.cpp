/*
 * Starts the built programs for tests and reads back what they leave behind. Scratch owns a
 * temporary folder: sim_env hands its scenario.json, trace.txt and stats.json to the simulated
 * camera, and trace, trace_count and stats read them back. Child builds the argument list and
 * environment before fork, so the forked copy only sets up its session or group, standard
 * descriptors and signal state before execve. A Child is reaped through running or wait, and if it
 * is destroyed first it kills the program's group. Process wraps a Child whose output goes to
 * per-process files or a nonblocking pipe, and run is construction followed by wait.
 */
#include "harness.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace harness {

std::string bin(const std::string& program) {
    // Only joins the build-time folder and the name; nothing checks that the file exists.
    return std::string(VANTRA_BIN_DIR) + "/" + program;
}

Scratch::Scratch() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vantra-test-XXXXXX";
    // mkdtemp rewrites the six X's in place in the string's own buffer and creates the folder, so
    // dir_ gets the final name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

Scratch::~Scratch() {
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be fully removed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::write(const std::string& name, const std::string& text) const {
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before its path is returned; an existing file is truncated.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
}

std::map<std::string, std::string> Scratch::sim_env(const std::string& scenario) const {
    std::map<std::string, std::string> env{{"VANTRA_SIM_TRACE", path("trace.txt")},
                                           {"VANTRA_SIM_STATS", path("stats.json")}};
    // An empty scenario leaves VANTRA_SIM_SCENARIO unset instead of pointing at an empty file.
    if (!scenario.empty()) env["VANTRA_SIM_SCENARIO"] = write("scenario.json", scenario);
    return env;
}

std::vector<std::string> Scratch::trace() const {
    std::vector<std::string> lines;
    // read_file gives an empty string for a missing file, so a trace that was never written yields
    // no lines rather than an error.
    std::istringstream in(read_file(path("trace.txt")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Scratch::trace_count(const std::string& prefix) const {
    return count_lines(trace(), prefix);
}

nlohmann::json Scratch::stats() const {
    std::string text = read_file(path("stats.json"));
    // A missing or empty stats.json gives a null json; non-empty text that does not parse still
    // throws.
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_until(const std::function<bool()>& holds, double timeout_seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    // The condition is tested before the deadline, so it is checked at least once even with a
    // timeout of zero.
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// The file that execve runs for the name: a name with a slash as it is, any
// other the first executable of that name in the folders of PATH.
std::string find_program(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) return name;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current folder: "/bin::/usr/bin" tries /bin/name, ./name,
        // then /usr/bin/name.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // With no match the bare name goes to execve, which fails, and the child exits with 127.
    return name;
}

int open_or_throw(const std::string& path, int flags) {
    // Close-on-exec keeps these descriptors out of every program except through std_fds or keep;
    // 0644 matters only with O_CREAT.
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

}  // namespace

Child::Child(const Launch& launch) {
    std::map<std::string, std::string> all;
    // Entries without '=' are dropped; the map also sorts the final environment by name.
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The programs show their windows on private X servers with no desktop
    // session. Without a session bus address the window toolkit's D-Bus
    // library forks a helper to look for one, and in a threaded program built
    // with AddressSanitizer that child can deadlock before its exec and stall
    // the toolkit for good. "disabled:" makes the library give up at once.
    all["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    // Applied after the default, so a test can still give its own DBUS_SESSION_BUS_ADDRESS.
    for (const auto& e : launch.env) all[e.first] = e.second;
    std::vector<std::string> entries;
    for (const auto& e : all) entries.push_back(e.first + "=" + e.second);
    std::vector<char*> envp;
    // envp and argv point into entries and words, which stay alive until execve in the forked
    // copy.
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = launch.command;
    // The search uses the merged PATH. If PATH is absent, operator[] yields an empty string, no
    // folder is tried, and since entries were already built the child's environment is unchanged.
    std::string program = find_program(words.at(0), all["PATH"]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int null = open_or_throw("/dev/null", O_RDWR);
    int slave = -1;
    // -1 for any stream means /dev/null.
    int std_fds[3] = {launch.in >= 0 ? launch.in : null, launch.out >= 0 ? launch.out : null,
                      launch.err >= 0 ? launch.err : null};
    if (launch.terminal) {
        termios attributes = *launch.terminal;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        // openpty gives the slave these attributes and the 80 x 24 size; on failure /dev/null is
        // closed so it does not leak.
        if (openpty(&master_, &slave, nullptr, &attributes, &size) != 0) {
            close(null);
            throw std::runtime_error("openpty failed");
        }
        // Close-on-exec on the master keeps the program from holding its own terminal's master
        // open, so closing it in the test really hangs the terminal up; dup2 clears the flag on
        // the slave's copies at 0 to 2.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        std_fds[0] = std_fds[1] = std_fds[2] = slave;
    }
    const bool ignore_hangup = launch.ignore_hangup;
    const std::vector<int>& keep = launch.keep;
    // Taken before fork, for the check that the parent is still the one that forked.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Never outlive a test that was killed, even one that died before
        // this line.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, the child was already reparented and no death
        // signal will come.
        if (getppid() != parent) _exit(127);
        if (slave >= 0) {
            // setsid leaves the child with no controlling terminal, which TIOCSCTTY requires; a
            // session leader also leads its group, so kill(-pid_) works on both branches.
            if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
        } else {
            setpgid(0, 0);
        }
        // dup2 onto itself would keep the close-on-exec flag.
        for (int i = 0; i < 3; i++) {
            if (std_fds[i] == i) {
                fcntl(i, F_SETFD, 0);
            } else {
                dup2(std_fds[i], i);
            }
        }
        for (int fd : keep) fcntl(fd, F_SETFD, 0);
        if (ignore_hangup) signal(SIGHUP, SIG_IGN);
        // On exec failure 127 is used, the status a shell gives for a command it cannot run.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(null);
    // The parent drops its slave so that the program's side alone keeps the terminal open.
    if (slave >= 0) close(slave);
    if (pid_ < 0) {
        // The master may already be open when fork fails.
        close_terminal();
        throw std::runtime_error("fork failed");
    }
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        // The group is made in the child: a kill that comes first finds none.
        if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
        // Reaps the killed program so that no zombie remains.
        waitpid(pid_, nullptr, 0);
    }
    close_terminal();
}

void Child::close_terminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool Child::running() {
    if (reaped_) return false;
    // WNOHANG returns 0 while the program runs. Once it is reaped, raw_status_ keeps its status
    // and waitpid is not called again on a pid that may be reused.
    if (waitpid(pid_, &raw_status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

Result Child::wait(double timeout_seconds, const std::function<void()>& between) {
    Result result;
    result.timed_out = !wait_until(
        [&] {
            if (between) between();
            return !running();
        },
        timeout_seconds);
    if (result.timed_out) {
        if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
        // A blocking reap after SIGKILL, so the status becomes 128 + 9 = 137.
        waitpid(pid_, &raw_status_, 0);
        reaped_ = true;
    }
    // An exit with status 3 gives 3; a death by SIGKILL gives 137.
    result.status = WIFEXITED(raw_status_) ? WEXITSTATUS(raw_status_) : 128 + WTERMSIG(raw_status_);
    return result;
}

Process::Process(const std::string& program, const std::map<std::string, std::string>& env,
                 Output out, const std::vector<std::string>& args) {
    static int serial = 0;
    // The pid and the counter keep names apart across test processes and across Processes of one
    // process, e.g. vantra-proc-4242-0.out and then -1.
    std::string base = std::filesystem::temp_directory_path().string() + "/vantra-proc-" +
                       std::to_string(getpid()) + "-" + std::to_string(serial++);
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    Launch launch({program}, env);
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    if (out == Output::pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pipe_fd_ = fds[0];
        // Nonblocking, so drain_pipe returns once the pipe is empty; draining it while waiting
        // also keeps a full pipe from stalling the program's writes.
        fcntl(pipe_fd_, F_SETFL, O_NONBLOCK);
        launch.out = fds[1];
    } else {
        launch.out = open_or_throw(out_path_, O_WRONLY | O_CREAT | O_TRUNC);
    }
    launch.err = open_or_throw(err_path_, O_WRONLY | O_CREAT | O_TRUNC);
    try {
        child_ = std::make_unique<Child>(launch);
    } catch (...) {
        close(launch.out);
        close(launch.err);
        throw;
    }
    // The child has its own copies; the parent closes the write end so a read returns 0 once the
    // program and its descendants have closed theirs.
    close(launch.out);
    close(launch.err);
}

Process::~Process() {
    // The program is killed and reaped before the pipe is closed and its files are unlinked.
    child_.reset();
    if (pipe_fd_ >= 0) close(pipe_fd_);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void Process::drain_pipe() {
    if (pipe_fd_ < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fd_, buffer, sizeof buffer)) > 0) piped_.append(buffer, n);
}

Result Process::wait(double timeout_seconds) {
    Result result = child_->wait(timeout_seconds, [this] { drain_pipe(); });
    // Catches output written after the last poll in wait.
    drain_pipe();
    result.out = pipe_fd_ >= 0 ? piped_ : read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

Result run(const std::string& program, const std::map<std::string, std::string>& env,
           Process::Output out, double timeout_seconds) {
    return Process(program, env, out).wait(timeout_seconds);
}

Result run(const std::vector<std::string>& command, const std::map<std::string, std::string>& env,
           double timeout_seconds) {
    std::vector<std::string> args(command.begin() + 1, command.end());
    return Process(command.at(0), env, Process::Output::file, args).wait(timeout_seconds);
}

int find_line(const std::vector<std::string>& lines, const std::string& prefix, int from) {
    for (size_t i = from; i < lines.size(); i++) {
        // A line shorter than the prefix never matches, and an empty prefix matches every line; a
        // start past the end gives -1.
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return (int)i;
    }
    return -1;
}

int count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    // Lines {"a 1", "b", "a 2"} with prefix "a" match at 0 and 2, giving 2.
    for (int i = find_line(lines, prefix); i >= 0; i = find_line(lines, prefix, i + 1)) n++;
    return n;
}

}  // namespace harness
