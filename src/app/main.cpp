#include "app/startup.hpp"

int main(int argc, char** argv) { return tavrin::run_tavrin(argc, argv); }
