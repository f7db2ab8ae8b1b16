#pragma once
// An Xvfb of 1280x720 (the sample's window size) on a display it picks, for
// the tests that run the engine in windows; it ends with the object, or with
// the test's process at the latest. -noreset: the server would otherwise
// start over whenever its last client goes, and a process opening the
// display just then could wait for ever.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace torven::test {

struct XServer {
    pid_t pid = 0;
    std::string display;  // ":N" once started

    bool start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        char c;
        while (poll(&wait_for, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        // Formatted, not appended: g++ 12 at -O3 reads an append to a
        // short string as an overlapping copy and warns.
        char name[32];
        if (!number.empty() && number.size() < 16) {
            std::snprintf(name, sizeof name, ":%s", number.c_str());
            display = name;
        }
        return !display.empty();
    }

    ~XServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace torven::test
