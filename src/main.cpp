/*
 * Program entry point, handing the command-line arguments unchanged to vorn::startup::run.
 */
#include "app/startup/run.h"

int main(int argc, char** argv) { vorn::startup::run(argc, argv); }
