#pragma once
// A full disk as writes see it: while a FileSizeLimit lives, no file of this
// process grows past the given size (writes beyond it fail with EFBIG; the
// signal that would end the process is ignored meanwhile).

#include <signal.h>
#include <sys/resource.h>

namespace torven::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    sighandler_t previous_signal_;
};

}  // namespace torven::test
