#include "lib.h"

int main(int argc, char** argv) {
    vorn::run(argc, argv);
}
