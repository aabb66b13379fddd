#include "app/startup.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    // Start-up reports its own failures; anything that still escapes ends the process with its
    // sentence and status 1, never through std::terminate.
    try {
        return tavrin::run_tavrin(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tavrin: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "tavrin: an unexpected error ended the program\n";
    }
    return 1;
}
