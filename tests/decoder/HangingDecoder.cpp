// A decoder that has stopped answering: it ignores SIGTERM and the end of its
// channel, as one taken over by a crafted file may.

#include <signal.h>
#include <unistd.h>

int main() {
    signal(SIGTERM, SIG_IGN);
    for (;;) {
        pause();
    }
}
