/*
 * Hands the process's arguments and standard streams to klvarchive::Run and returns its exit code.
 */
#include <cstdio>

#include "klvarchive.h"

int main(int argc, char** argv) { return klvarchive::Run(argc, argv, stdout, stderr); }
