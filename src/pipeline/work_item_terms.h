#pragma once
// The term lists a work item's words are read by: the action, object,
// location and material terms of the work-item vocabulary, each searched in
// its order (the first term found wins), and the contextual objects, an
// ordered table of an object word and the pattern that sets it.

#include <string>
#include <utility>
#include <vector>

namespace yh::pipeline::detail {

// A term list with its comparison forms (white space removed, lower case),
// searched in order: the first term found wins.
struct TermList {
    std::vector<std::string> terms;
    std::vector<std::string> folded;
};

const TermList& action_terms();
const TermList& object_term_list();
const TermList& location_term_list();
const TermList& material_term_list();

// The contextual objects: an object word and its pattern (a bare word is its
// own pattern), matched without regard to case, the first row found wins.
const std::vector<std::pair<std::string, std::string>>& contextual_object_rows();

}  // namespace yh::pipeline::detail
