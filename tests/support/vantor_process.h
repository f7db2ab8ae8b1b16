#pragma once
// A headless `vantor` run as a process by a test: its standard output and
// error go to one log file, its configuration folder (crash report, saves,
// user settings) is the test's, and an alarm ends a run that hangs.
//
//   const pid_t pid = start_vantor(VANTOR_EXECUTABLE, {"-data-dir", dir}, config.path(), log, 60);
//   const int code = wait_for_exit(pid);   // 128 + signal when killed

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace torven::test {

// In the child, before exec, prepare (when given) runs last.
inline pid_t start_vantor(const char* executable, const std::vector<std::string>& arguments,
                          const std::string& config_folder, const std::string& log, unsigned seconds,
                          void (*prepare)() = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
        setenv("VANTOR_HEADLESS", "1", 1);
        setenv("XDG_CONFIG_HOME", config_folder.c_str(), 1);
        if (prepare)
            prepare();
        alarm(seconds);
        std::vector<char*> argv{const_cast<char*>(executable)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(executable, argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code of the process pid, 128 + the signal that ended it, or -1.
inline int wait_for_exit(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace torven::test
