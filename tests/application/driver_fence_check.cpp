// Preloaded into `vantor` by EngineUnderLoad.NoFenceOfTheDriverIsFreed...:
// widens the window in which a rasteriser thread of the GL driver has marked
// a scene's fence done but still holds the fence's mutex (a condition
// broadcast on a thread named "llvmpipe-N" sleeps 10 ms after it), and
// reports a mutex destroyed while a thread holds it, which is how a fence
// freed in that window shows. Built without sanitizers: it is loaded before
// their runtimes start.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

void say(const char* line) { (void)!write(STDERR_FILENO, line, std::strlen(line)); }

__attribute__((constructor)) void loaded() { say("driver fence check: loaded\n"); }

}  // namespace

extern "C" int pthread_cond_broadcast(pthread_cond_t* c) {
    using Broadcast = int (*)(pthread_cond_t*);
    static Broadcast real = reinterpret_cast<Broadcast>(dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2"));
    static thread_local int rasteriser = -1;
    if (rasteriser < 0) {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        rasteriser = std::strncmp(name, "llvmpipe-", 9) == 0;
    }
    const int result = real(c);
    if (rasteriser) {
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return result;
}

extern "C" int pthread_mutex_destroy(pthread_mutex_t* m) {
    using Destroy = int (*)(pthread_mutex_t*);
    static Destroy real = reinterpret_cast<Destroy>(dlsym(RTLD_NEXT, "pthread_mutex_destroy"));
    if (__atomic_load_n(&m->__data.__lock, __ATOMIC_ACQUIRE) != 0)
        say("driver fence check: a mutex was destroyed while a thread held it\n");
    return real(m);
}
