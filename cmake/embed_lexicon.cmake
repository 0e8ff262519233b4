# Writes the word lists of resources/lexicon/ into one C++ source as byte
# arrays, so that the analysis reads the reviewed files without looking for
# them at run time (tests and tools move the program folder about).
# Called with -DLEXICON_DIR=<folder> -DOUTPUT=<file.cpp> -DNAMES=<a,b,...>.
string(REPLACE "," ";" NAMES "${NAMES}")
set(_body "// Generated from resources/lexicon/*.tsv by cmake/embed_lexicon.cmake; edit the TSV files.\n")
string(APPEND _body "#include \"pipeline/lexicon.h\"\n\nnamespace yh::pipeline::detail {\n\n")
string(APPEND _body "namespace {\n")
foreach(_name IN LISTS NAMES)
    file(READ "${LEXICON_DIR}/${_name}.tsv" _hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(APPEND _body "const unsigned char ${_name}_bytes[] = {${_bytes}0x00};\n")
endforeach()
string(APPEND _body "}  // namespace\n\nstd::string_view embedded_lexicon(std::string_view name) {\n")
foreach(_name IN LISTS NAMES)
    string(APPEND _body "    if (name == \"${_name}\") return {reinterpret_cast<const char*>(${_name}_bytes), sizeof(${_name}_bytes) - 1};\n")
endforeach()
string(APPEND _body "    return {};\n}\n\n}  // namespace yh::pipeline::detail\n")
file(WRITE "${OUTPUT}.tmp" "${_body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
