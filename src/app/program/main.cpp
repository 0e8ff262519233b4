// The desktop program.
#include <clocale>

#include "app/entry.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    return yh::app::run_program(argc, argv);
}
