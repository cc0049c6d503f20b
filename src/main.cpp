#include "driver/program.h"

int main(int argc, char** argv) { return quevis::RealMain(argc, argv); }
