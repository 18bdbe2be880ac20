/*
 * Hands control to run(), which never returns, so nothing follows the call.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { vantaglide::app::run(argc, argv); }
