/*
 * Release entry point: runs the program on the release build's embedded page.
 */
#include "host/app/entry.h"

int main() { return quelo::host::run_application(quelo::host::release_page()); }
