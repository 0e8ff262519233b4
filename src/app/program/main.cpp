// The desktop program.
#include <clocale>

#include "app/entry.h"
#include "app/update_entry.h"
#include "core/allocator.h"

// Allocator and locale are set up first; run_program does the remaining work and gives the exit
// code.
int main(int argc, char** argv) {
    yh::core::tune_allocator();
    std::setlocale(LC_ALL, "");
    return yh::app::run_program(argc, argv, yh::app::update_entry_hooks());
}
