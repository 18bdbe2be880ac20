#include "app/run.hpp"

int main(int argc, char** argv) { return vantaglide::app::run(argc, argv); }
