#include <cstdio>
int main() {
    std::fputs("qzline: no box is open\n", stderr);
    return 1;
}
