#include <cstdio>

int main() {
    std::puts("Zentrop: the player window is not there yet.");
    return 0;
}
