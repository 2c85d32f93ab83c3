// Preloaded into the program by the exit test: a library that, as some
// plugins and libraries do, forks a child of its own a moment after the
// start and leaves it running for a while. The child holds every descriptor
// the program had at the fork.

#include <pthread.h>
#include <unistd.h>

namespace {

void* ForkLater(void*) {
    sleep(2);
    if (fork() == 0) {
        sleep(20);
        _exit(0);
    }
    return nullptr;
}

__attribute__((constructor)) void Start() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ForkLater, nullptr) == 0)
        pthread_detach(thread);
}

} // namespace
