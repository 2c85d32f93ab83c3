// A decoder that has stopped answering: it ignores SIGTERM and the end of its
// channel, as one taken over by a crafted file may. A file named "real-..."
// goes to the real decoder (HandOn.h).

#include "HandOn.h"

#include <signal.h>
#include <unistd.h>

int main(int, char** argv) {
    vidora::test::HandOnARealFile(argv);
    signal(SIGTERM, SIG_IGN);
    for (;;) {
        pause();
    }
}
