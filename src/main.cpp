#include "lib.h"

int main(int argc, char** argv) { return quorvane::program_main(argc, argv); }
