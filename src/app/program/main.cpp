// The desktop program.
#include <clocale>

#include "app/entry.h"
#include "app/update_entry.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    return yh::app::run_program(argc, argv, yh::app::update_entry_hooks());
}
