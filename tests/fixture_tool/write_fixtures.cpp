// Writes the test fixture catalogue, with its knowledge manifest and source
// registry, into a folder, so the analysis can be tried on it by hand:
//   write_fixtures DIR
//   HENGLAN_QUOTA_DB=DIR/fixture.sqlite analyze_description --description ...
// (the manifest is read from DIR/manifests when the program folder is DIR).

#include <filesystem>
#include <iostream>

#include "fixtures/fixture_catalog.h"
#include "fixtures/fixture_knowledge.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_fixtures DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::cout << yh::test::build_fixture_catalog(dir / "fixture.sqlite").string() << "\n";
    yh::test::write_fixture_knowledge(dir);
    return 0;
}
