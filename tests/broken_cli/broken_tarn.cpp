// A CLI that breaks the hand-off contract on purpose, so that the suite's
// failure messages can be checked end to end. BROKEN_TARN_MODE picks how:
//   silent  (default) print nothing, exit 3
//   chatty  announce a hand-off and a duplicate on stderr (one line, so that
//           no line-end translation can change it), print nothing on stdout,
//           exit 1

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
    const char* mode = std::getenv("BROKEN_TARN_MODE");
    if (mode != nullptr && std::strcmp(mode, "chatty") == 0) {
        std::fputs("HANDOFF: trampoline -> elsewhere; DUPLICATE: always", stderr);
        return 1;
    }
    return 3;
}
