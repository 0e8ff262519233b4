#pragma once
// The catalogue's names of work as segmentation asks them, to tell two works
// written side by side from one work and its property.

#include <memory>

#include "catalogue/scans/name_index.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline::detail {

// The names of the catalogue's work as segmentation asks them: the names of
// its bills and their head words, and the head words of its linked quota
// titles, each of two characters or more and no place, material, action or
// plain word; a text is read through the thesaurus before it is asked.
// Built once per index.
std::shared_ptr<const WorkNames> catalogue_work_names(const std::shared_ptr<const catalogue::NameIndex>& index);

}  // namespace yh::pipeline::detail
