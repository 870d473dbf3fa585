#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Exit statuses of the child when it could not become the program at all.
constexpr int kChildSetupFailed = 125;  // chdir, a redirection or the change of user
constexpr int kExecFailed = 127;        // the program could not be started; its reason is on err

// In the child, between fork and exec: descriptor target opened from path (relative
// to the new working folder) with flags, or the child ends with kChildSetupFailed.
void redirect(const std::string& path, int flags, int target)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, target) < 0)
        ::_exit(kChildSetupFailed);
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Opens what one of the child's output streams writes to, a pipe or a pseudo-terminal
// (tty): returns the end the test reads, and the child's end in child_end.
int output_stream(bool tty, int& child_end)
{
    if (tty) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            std::abort();
        child_end = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return master;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    child_end = ends[1];
    return ends[0];
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const ChildOptions& opt)
{
    // The test writes the child's standard input itself; a child that leaves early must
    // show as a failed write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);

    // Close-on-exec, so that the child holds only its own ends: a child holding the
    // write end of its standard input would never see that input end.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        std::abort();
    int out_child, err_child;
    const int out_read = output_stream(opt.stdout_tty, out_child);
    int gone[2] = {-1, -1};
    if (opt.stdout_gone) {
        if (::pipe2(gone, O_CLOEXEC) != 0)
            std::abort();
        close_fd(gone[0]);
    }
    const int err_read = output_stream(opt.stderr_tty, err_child);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Made before the fork: the child of a test with threads may not allocate.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(opt.environment.begin(), opt.environment.end(), [&](const auto& kv) {
            return entry.starts_with(kv.first + "=");
        });
        if (!replaced)
            env_text.push_back(entry);
    }
    for (const auto& [name, value] : opt.environment)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(kChildSetupFailed);
        if (opt.as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*opt.as_user) != 0 || ::setuid(*opt.as_user) != 0))
            ::_exit(kChildSetupFailed);
        if (!opt.stdin_file.empty())
            redirect(opt.stdin_file, O_RDONLY, STDIN_FILENO);
        else
            ::dup2(in[0], STDIN_FILENO);
        if (!opt.stdout_file.empty())
            redirect(opt.stdout_file, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        else
            ::dup2(opt.stdout_gone ? gone[1] : out_child, STDOUT_FILENO);
        ::dup2(err_child, STDERR_FILENO);
        if (opt.close_stdin)
            ::close(STDIN_FILENO);
        if (opt.close_stdout)
            ::close(STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (opt.file_size_limit != RLIM_INFINITY) {
            // Ignored, the signal leaves the failed write to say EFBIG.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{opt.file_size_limit, opt.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(kChildSetupFailed);
        }
        if (program.find('/') == std::string::npos)
            ::execvpe(argv[0], argv.data(), envp.data());
        else
            ::execve(argv[0], argv.data(), envp.data());
        const int why = errno;
        ::dprintf(STDERR_FILENO, "(test) cannot start %s: %s\n", argv[0], std::strerror(why));
        ::_exit(kExecFailed);
    }
    close_fd(in[0]);
    ::close(out_child);
    ::close(err_child);
    close_fd(gone[1]);

    // Standard input is written as the child takes it, between reads of its output, so
    // neither side waits on a full pipe.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string feed = opt.stdin_text;
    std::size_t fed = 0;
    if (feed.empty() && !opt.reply && !opt.hold_stdin)
        close_fd(in[1]);

    ChildResult r;
    const auto start = std::chrono::steady_clock::now();
    pollfd fds[3] = {{out_read, POLLIN, 0}, {err_read, POLLIN, 0}, {opt.hold_stdin ? -1 : in[1], POLLOUT, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    bool interrupted = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int wait_ms = -1;
        if (opt.deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + *opt.deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                r.hung = true;
                ::kill(pid, SIGKILL);
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        fds[2].fd = !opt.hold_stdin && fed < feed.size() ? in[1] : -1;
        if (::poll(fds, 3, wait_ms) < 0 && errno != EINTR)
            std::abort();
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)  // a terminal's master reads EIO once the child is gone
                close_fd(fds[i].fd);
        }
        if (in[1] >= 0 && fds[2].revents != 0 && !opt.hold_stdin) {
            const ssize_t n = ::write(in[1], feed.data() + fed, feed.size() - fed);
            if (n > 0)
                fed += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || (fed == feed.size() && !opt.reply))
                close_fd(in[1]);
        }
        if (opt.reply && in[1] >= 0)
            feed += opt.reply(r.err);
        if (!interrupted && opt.interrupt_when && opt.interrupt_when(r.err)) {
            ::kill(pid, opt.interrupt_signal);
            interrupted = true;
            if (opt.after_interrupt)
                opt.after_interrupt();
        }
    }
    for (int i = 0; i < 2; ++i)
        close_fd(fds[i].fd);
    close_fd(in[1]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return r;
}
