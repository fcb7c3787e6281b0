// Placeholder entry of the window program.
#include "machine/mainApple.h"

int main(int argc, char** argv) {
    std::unique_ptr<Apple2> a;
    int status = runMainApple(argc, argv, a);
    return status;
}
