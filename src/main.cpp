#include "lib.h"
#include "util/trace.h"

int main(int argc, char** argv) {
    vorn::trace_step("main");
    vorn::run(argc, argv);
}
